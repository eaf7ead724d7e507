// How long finished jobs stay listed, and that a job taken off the list
// lives on for whoever still holds it (the answer being sent, the host).
#include <gtest/gtest.h>
#include <cups/cups.h>

#include <mutex>
#include <vector>

#include "tests/support/test_server.h"

using testutil::TestServer;

namespace {

const char kPdf[] = "%PDF-1.4\n%%EOF\n";

class JobLifetime : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<TestServer>();
    ASSERT_NE(server_->server(), nullptr);
    ASSERT_TRUE(server_->add_printer("Save in Folder", "save-in-folder"));
    http_ = httpConnect2("127.0.0.1", server_->port(), nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    ASSERT_NE(http_, nullptr);
  }
  void TearDown() override {
    httpClose(http_);
    server_.reset();
  }
  ipp_t *request(ipp_op_t op) const {
    ipp_t *req = ippNewRequest(op);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 server_->uri("ipp/print/save-in-folder").c_str());
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "tester");
    return req;
  }
  // Print-Job of a tiny PDF: (status, job-id, job-state) of the answer.
  std::tuple<int, int, int> print() {
    ipp_t *req = request(IPP_OP_PRINT_JOB);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "application/pdf");
    std::tuple<int, int, int> out{-1, 0, 0};
    if (cupsSendRequest(http_, req, "/ipp/print/save-in-folder", ippLength(req) + sizeof(kPdf) - 1) ==
            HTTP_STATUS_CONTINUE &&
        cupsWriteRequestData(http_, kPdf, sizeof(kPdf) - 1) == HTTP_STATUS_CONTINUE) {
      if (ipp_t *resp = cupsGetResponse(http_, "/ipp/print/save-in-folder")) {
        ipp_attribute_t *id = ippFindAttribute(resp, "job-id", IPP_TAG_INTEGER);
        ipp_attribute_t *state = ippFindAttribute(resp, "job-state", IPP_TAG_ENUM);
        out = {ippGetStatusCode(resp), id ? ippGetInteger(id, 0) : 0, state ? ippGetInteger(state, 0) : 0};
        ippDelete(resp);
      }
    }
    ippDelete(req);
    return out;
  }
  // The ids Get-Jobs lists for which-jobs "completed", newest first.
  std::vector<int> completed_ids() {
    ipp_t *req = request(IPP_OP_GET_JOBS);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "completed");
    ipp_t *resp = cupsDoRequest(http_, req, "/ipp/print/save-in-folder");
    std::vector<int> ids;
    for (ipp_attribute_t *a = ippFindAttribute(resp, "job-id", IPP_TAG_INTEGER); a;
         a = ippFindNextAttribute(resp, "job-id", IPP_TAG_INTEGER))
      ids.push_back(ippGetInteger(a, 0));
    ippDelete(resp);
    return ids;
  }
  int job_attributes_status(int id) {
    ipp_t *req = request(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddInteger(req, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
    ipp_t *resp = cupsDoRequest(http_, req, "/ipp/print/save-in-folder");
    int status = resp ? ippGetStatusCode(resp) : -1;
    ippDelete(resp);
    return status;
  }
  std::unique_ptr<TestServer> server_;
  http_t *http_ = nullptr;
};

TEST_F(JobLifetime, APrinterKeepsItsNewestFinishedJobs) {
  server_->server()->job_keep_count = 3;
  for (int i = 1; i <= 5; i++) EXPECT_EQ(print(), std::make_tuple(0, i, IPP_JSTATE_COMPLETED));
  EXPECT_EQ(completed_ids(), (std::vector<int>{5, 4, 3}));
  struct Case {
    int id, status;
  } cases[] = {{1, IPP_STATUS_ERROR_NOT_FOUND}, {2, IPP_STATUS_ERROR_NOT_FOUND}, {3, IPP_STATUS_OK}, {5, IPP_STATUS_OK}};
  for (const Case &c : cases) EXPECT_EQ(job_attributes_status(c.id), c.status) << "job " << c.id;
}

// Kept for no time at all: the job leaves the list as it ends, yet its
// answer still reports it, and the host's reference keeps it whole.
TEST_F(JobLifetime, AJobOffTheListLivesOnForItsHolders) {
  struct Held {
    std::mutex lock;
    std::vector<job_record *> jobs;
  } held;
  server_record *s = server_->server();
  s->user_data = &held;
  s->did_receive_job_cb = [](void *user, job_record *job) {
    auto *h = static_cast<Held *>(user);
    job_retain(job);
    end_job(job, true, nullptr, nullptr);
    std::lock_guard<std::mutex> guard(h->lock);
    h->jobs.push_back(job);
  };
  EXPECT_EQ(print(), std::make_tuple(0, 1, IPP_JSTATE_COMPLETED));
  s->job_keep_seconds = 0;
  EXPECT_EQ(print(), std::make_tuple(0, 2, IPP_JSTATE_COMPLETED));
  EXPECT_TRUE(completed_ids().empty());
  EXPECT_EQ(job_attributes_status(1), IPP_STATUS_ERROR_NOT_FOUND);
  EXPECT_EQ(job_attributes_status(2), IPP_STATUS_ERROR_NOT_FOUND);

  std::lock_guard<std::mutex> guard(held.lock);
  ASSERT_EQ(held.jobs.size(), 2u);
  for (job_record *job : held.jobs) {
    EXPECT_EQ(job->refs.load(), 1) << job->id;  // only the holder's is left
    EXPECT_EQ(job->state.load(), IPP_JSTATE_COMPLETED);
    EXPECT_EQ(job->format, "application/pdf");
    EXPECT_EQ(job->printer->printer_name, "Save in Folder");
  }
  // The printer goes from the server; the jobs still hold it.
  EXPECT_EQ(remove_dnsservice_for_name(s, "Save in Folder"), 1);
  for (job_record *job : held.jobs) {
    EXPECT_EQ(job->printer->printer_name, "Save in Folder");
    job_release(job);
  }
}

// A printer's finished jobs go with the printer: only those a holder
// still needs stay.
TEST_F(JobLifetime, WithdrawingAPrinterLetsItsJobsGo) {
  job_record *held = nullptr;
  server_record *s = server_->server();
  s->user_data = &held;
  s->did_receive_job_cb = [](void *user, job_record *job) {
    auto **slot = static_cast<job_record **>(user);
    if (!*slot) {
      job_retain(job);
      *slot = job;
    }
    end_job(job, true, nullptr, nullptr);
  };
  for (int i = 1; i <= 3; i++) EXPECT_EQ(std::get<0>(print()), 0);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->refs.load(), 2);  // the list's and ours
  EXPECT_EQ(remove_dnsservice_for_name(s, "Save in Folder"), 1);
  EXPECT_EQ(held->refs.load(), 1);
  EXPECT_EQ(held->printer->withdrawn.load(), 1);
  job_release(held);
}

}  // namespace
