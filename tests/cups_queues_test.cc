// The CUPS layer against the test cupsd and its two queues, and against
// addresses where no CUPS server answers: listing, capabilities, a queue's
// description and the submission of a document.
#include "platform/cups/queues.h"

#include <fcntl.h>
#include <unistd.h>

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/cups/cups-queue.h"
#include "tests/support/cups_jobs.h"
#include "tests/support/test_server.h"
#include "tests/support/test_util.h"

namespace {

using cups_queues::QueueError;
using cups_queues::QueueFailure;
using testutil::env;

// Every test here needs the same three environment variables, so they are checked once, before
// each body. A failed assertion in SetUp keeps the body from running, so no test goes on to
// whatever CUPS server the machine itself may have.
class CupsQueuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(env("CUPS_SERVER").empty() || env("HALCYRA_CUPS_OUTPUT").empty() ||
                 env("HALCYRA_CUPS_PORT").empty())
        << "no test cupsd: run eval \"$(scripts/test-services start DIR)\" first";
  }
};

// Returns a pointer into `printers`, good only while that vector lives and is not changed, or null
// when no entry matches. Entries without a name are skipped before the name is dereferenced. The
// comparison is exact, case included.
const cups_queues::PrinterEntry *find(const std::vector<cups_queues::PrinterEntry> &printers,
                                  const std::string &name) {
  for (const auto &printer : printers) {
    if (printer.name && *printer.name == name) return &printer;
  }
  return nullptr;
}

// Points this thread's CUPS library at `server` for the life of the object.
class ServerOverride {
 public:
  explicit ServerOverride(const std::string &server) { cupsSetServer(server.c_str()); }
  // Null sends the library back to its default server, which it takes from CUPS_SERVER. An earlier
  // override is not remembered, so two of these must not be nested on one thread.
  ~ServerOverride() { cupsSetServer(nullptr); }
};

TEST_F(CupsQueuesTest, ListsTheQueuesWithTheirDevices) {
  // Through the local socket, and through the loopback port.
  for (const std::string &server :
       {env("CUPS_SERVER"), "127.0.0.1:" + env("HALCYRA_CUPS_PORT")}) {
    SCOPED_TRACE(server);
    // Declared inside the loop so that each round ends by restoring the default, also when a
    // failed assertion leaves the test early.
    ServerOverride override_server(server);
    std::vector<cups_queues::PrinterEntry> printers;
    QueueError error;
    ASSERT_TRUE(cups_queues::enum_printers(&printers, &error)) << error.text;
    for (const char *queue : {"halcyra-color", "halcyra-mono"}) {
      const cups_queues::PrinterEntry *entry = find(printers, queue);
      ASSERT_NE(entry, nullptr) << queue;
      // The entry's port is the queue's whole device URI: with /tmp/out as the output folder, the
      // colour queue gives halcyra-file:/tmp/out/halcyra-color.
      EXPECT_EQ(entry->port, "halcyra-file:" + env("HALCYRA_CUPS_OUTPUT") + "/" + queue);
      EXPECT_FALSE(entry->is_class);
    }
  }
}

// The answers expected for one queue. The lists are compared whole, so order and number count, and
// an empty list means that the queue must report nothing there. `two_sided` is checked against the
// helper that derives it from the capabilities.
struct CapabilityCase {
  const char *queue;
  bool color;
  std::vector<std::string> sides;
  std::vector<std::string> media_sources;
  bool two_sided;
};

TEST_F(CupsQueuesTest, CapabilitiesComeFromThePrinterAttributes) {
  const CapabilityCase cases[] = {
      {"halcyra-color", true, {"one-sided", "two-sided-long-edge", "two-sided-short-edge"},
       {"auto", "tray-1", "manual"}, true},
      {"halcyra-mono", false, {"one-sided"}, {}, false},
  };
  for (const CapabilityCase &c : cases) {
    SCOPED_TRACE(c.queue);
    cups_queues::PrinterCapabilities caps;
    QueueError error;
    ASSERT_TRUE(cups_queues::printer_capabilities(c.queue, &caps, &error)) << error.text;
    EXPECT_EQ(caps.color, c.color);
    EXPECT_EQ(caps.sides, c.sides);
    EXPECT_EQ(caps.media_sources, c.media_sources);
    EXPECT_EQ(cups_queues::two_sided(caps), c.two_sided);
  }
}

TEST_F(CupsQueuesTest, UnknownOrImpossibleQueueNamesAreNoSuchQueue) {
  // The last ones could not be a queue name at all; none may reach another
  // resource of the server.
  for (const char *name : {"no-such-queue", "HALCYRA-COLOR/..", "", "../admin", "halcyra-color?x",
                           "halcyra color", "halcyra-color#1"}) {
    SCOPED_TRACE(name);
    cups_queues::PrinterCapabilities caps;
    QueueError error;
    EXPECT_FALSE(cups_queues::printer_capabilities(name, &caps, &error));
    EXPECT_EQ(error.kind, QueueFailure::kNoSuchQueue);
    EXPECT_EQ(error.status, IPP_STATUS_ERROR_NOT_FOUND);
    cups_queues::QueueDescription queue;
    // Cleared before each further call, so that the kind left by the call before cannot satisfy
    // the next check.
    error = {};
    EXPECT_FALSE(cups_queues::describe_queue(name, &queue, &error));
    EXPECT_EQ(error.kind, QueueFailure::kNoSuchQueue);
    int width = 0, length = 0;
    error = {};
    EXPECT_FALSE(cups_queues::default_paper(name, &width, &length, &error));
    EXPECT_EQ(error.kind, QueueFailure::kNoSuchQueue);
  }
}

TEST_F(CupsQueuesTest, QueueNamesIgnoreCase) {
  // CUPS compares queue names without regard to case.
  cups_queues::PrinterCapabilities caps;
  // Null for the error is allowed when the caller does not want the reason; this test relies on
  // that for both calls.
  ASSERT_TRUE(cups_queues::printer_capabilities("HALCYRA-Color", &caps, nullptr));
  // Three sources tell the colour queue from the mono one, which reports none, so the name has led
  // to the right queue.
  EXPECT_EQ(caps.media_sources.size(), 3u);
  cups_queues::QueueDescription queue;
  ASSERT_TRUE(cups_queues::describe_queue("HALCYRA-Color", &queue, nullptr));
  EXPECT_EQ(queue.name, "halcyra-color") << "the queue's own name";
}

TEST_F(CupsQueuesTest, NoServerAnsweringIsNotRunning) {
  testutil::TempDir dir;
  const std::string servers[] = {
      dir.file("cups.sock"),                                    // a socket nobody made
      "127.0.0.1:" + std::to_string(testutil::free_port()),     // a port nobody listens on
  };
  for (const std::string &server : servers) {
    SCOPED_TRACE(server);
    ServerOverride override_server(server);
    // Starts with one blank entry, since an empty list would look the same whether the failed call
    // had cleared it or left it alone.
    std::vector<cups_queues::PrinterEntry> printers(1);
    QueueError error;
    EXPECT_FALSE(cups_queues::enum_printers(&printers, &error));
    EXPECT_EQ(error.kind, QueueFailure::kNotRunning);
    EXPECT_EQ(error.status, IPP_STATUS_ERROR_SERVICE_UNAVAILABLE);
    EXPECT_EQ(printers.size(), 1u) << "a failed enumeration leaves the list alone";
    cups_queues::QueueDescription queue;
    error = {};
    EXPECT_FALSE(cups_queues::describe_queue("halcyra-color", &queue, &error));
    EXPECT_EQ(error.kind, QueueFailure::kNotRunning);
    // A descriptor that opens and reads without trouble, so the failure can only come from the
    // missing server. It stays the test's to close after the call.
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // A value no job has: finding it unchanged below shows that a failed submission does not write
    // an id.
    int id = -1;
    error = {};
    EXPECT_FALSE(cups_queues::submit_pdf({"halcyra-color", "no-server", nullptr}, fd, &id, &error));
    close(fd);
    EXPECT_EQ(error.kind, QueueFailure::kNotRunning);
    EXPECT_EQ(id, -1);
  }
  // And the real server answers again afterwards.
  std::vector<cups_queues::PrinterEntry> printers;
  // The overrides have ended with their rounds, so this goes to the default server and shows that
  // the failed connections left nothing behind that spoils later calls.
  EXPECT_TRUE(cups_queues::enum_printers(&printers, nullptr));
}

// The paper sizes with their names and margins (12 points all round, 423
// hundredths of a millimetre), and what else printing asks of a queue.
TEST_F(CupsQueuesTest, ADescriptionOfTheQueueFromItsAttributes) {
  struct Case {
    const char *queue;
    std::vector<std::string> media;
    std::vector<std::string> color_modes;
    std::vector<std::string> sources;
    std::vector<int> resolutions;  // x = y, dots per inch
  } cases[] = {
      {"halcyra-color", {"iso_a4_210x297mm", "na_letter_8.5x11in", "iso_a5_148x210mm"}, {"monochrome", "color"},
       {"auto", "tray-1", "manual"}, {300, 600}},
      {"halcyra-mono", {"iso_a4_210x297mm", "na_letter_8.5x11in"}, {"monochrome"}, {}, {300}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.queue);
    cups_queues::QueueDescription queue;
    QueueError error;
    ASSERT_TRUE(cups_queues::describe_queue(c.queue, &queue, &error)) << error.text;
    EXPECT_EQ(queue.name, c.queue);
    std::vector<std::string> names;
    for (const cups_queues::QueueMedia &media : queue.media) {
      names.push_back(media.name);
      // Margins are whole hundredths of a millimetre: 12 points are 12/72 inch, and 12 / 72 * 2540
      // = 423.3, kept as 423.
      EXPECT_EQ(media.left, 423);
      EXPECT_EQ(media.top, 423);
      EXPECT_EQ(media.right, 423);
      EXPECT_EQ(media.bottom, 423);
    }
    EXPECT_EQ(names, c.media);
    // Must hold before the next lines, which dereference the optional.
    ASSERT_TRUE(queue.media_default.has_value());
    EXPECT_EQ(queue.media_default->name, "iso_a4_210x297mm");
    // Sizes are in hundredths of a millimetre too, so A4, 210 by 297 mm, is 21000 by 29700.
    EXPECT_TRUE(cups_queues::same_paper(queue.media_default->width, queue.media_default->length, 21000, 29700));
    EXPECT_EQ(queue.color_modes, c.color_modes);
    EXPECT_EQ(queue.media_sources, c.sources);
    std::vector<int> resolutions;
    for (const cups_queues::QueueResolution &r : queue.resolutions) {
      // Once both directions are known to be equal, x alone can stand for the resolution in the
      // list compared below.
      EXPECT_EQ(r.x, r.y);
      resolutions.push_back(r.x);
    }
    EXPECT_EQ(resolutions, c.resolutions);
    EXPECT_EQ(queue.qualities, (std::vector<int>{3, 4, 5}));
    EXPECT_EQ(queue.copies_max, 9999);
    int width = 0, length = 0;
    // The default paper can be had by two ways, from the full description above and from this
    // shorter call, and both must give A4.
    ASSERT_TRUE(cups_queues::default_paper(c.queue, &width, &length, &error)) << error.text;
    EXPECT_TRUE(cups_queues::same_paper(width, length, 21000, 29700)) << width << " x " << length;
  }
}

// A PDF goes to the queue as one job with the attributes given.
TEST_F(CupsQueuesTest, SubmittedDocumentArrivesWithItsAttributes) {
  testutil::TempDir dir;
  std::string pdf = dir.file("one.pdf");
  // Ghostscript's bare `showpage` gives a PDF of one blank page, which is enough for a document
  // that is only compared byte by byte.
  ASSERT_EQ(testutil::run({"gs", "-q", "-sDEVICE=pdfwrite", "-o", pdf, "-c", "showpage"}).status, 0);
  int fd = open(pdf.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The attributes remain the test's own after the submission. They and the descriptor are
  // released before `sent` is asserted, so a failed submission does not leak them.
  ipp_t *attrs = ippNew();
  ippAddString(attrs, IPP_TAG_JOB, IPP_TAG_KEYWORD, "sides", nullptr, "two-sided-short-edge");
  ippAddInteger(attrs, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", 2);
  // The test queues are shared and may hold jobs of other runs; the process id in the title lets
  // the wait below pick out this one.
  std::string title = "submit-" + std::to_string(getpid());
  int id = 0;
  QueueError error;
  bool sent = cups_queues::submit_pdf({"halcyra-color", title, attrs}, fd, &id, &error);
  ippDelete(attrs);
  close(fd);
  ASSERT_TRUE(sent) << error.text;
  testutil::CupsJob job;
  // A successful submission means only that the server took the job. The document reaches the
  // output folder later, so the test waits for it before reading.
  ASSERT_TRUE(testutil::wait_cups_job("halcyra-color", title, &job));
  EXPECT_EQ(job.id, id);
  EXPECT_EQ(testutil::read_file(job.document), testutil::read_file(pdf));
  std::map<std::string, std::string> recorded = testutil::cups_job_attributes(id);
  // Indexing the map gives an empty string for an attribute that was not recorded, so a lost one
  // fails the comparison. The integer 2 comes back as text.
  EXPECT_EQ(recorded["sides"], "two-sided-short-edge");
  EXPECT_EQ(recorded["copies"], "2");
}

// A queue that refuses jobs, and a document that cannot be read: the
// submission fails and nothing stays queued.
TEST_F(CupsQueuesTest, ARefusedOrUnreadableSubmissionLeavesNothingQueued) {
  // A queue of the test's own is made to refuse, because refusing on a shared one would break the
  // tests that print to it.
  std::string reject = "halcyra-refuse-" + std::to_string(getpid());
  testutil::TemporaryQueue refusing(reject, testutil::test_ppd("halcyra-color"));
  ASSERT_TRUE(refusing.ok()) << refusing.error();
  ASSERT_TRUE(refusing.reject()) << refusing.error();
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int id = 0;
  QueueError error;
  EXPECT_FALSE(cups_queues::submit_pdf({reject, "refused", nullptr}, fd, &id, &error));
  close(fd);
  // The server did answer here, so the kind says that an IPP status was returned and `status`
  // holds the refusal itself, unlike the case where no server is reached.
  EXPECT_EQ(error.kind, QueueFailure::kIppStatus);
  EXPECT_EQ(error.status, IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS);

  // A descriptor that cannot be read: the job made for it is cancelled.
  std::string title = "unreadable-" + std::to_string(getpid());
  error = {};
  // No open file has descriptor -1, so reading the document fails although the queue accepts jobs.
  // The kind must then blame the document, not the server.
  EXPECT_FALSE(cups_queues::submit_pdf({"halcyra-color", title, nullptr}, -1, &id, &error));
  EXPECT_EQ(error.kind, QueueFailure::kSpoolFileUnreadable);
  // Half a second for a job left behind by mistake to show itself; counting at once could find
  // none merely because it was too early.
  usleep(500000);
  EXPECT_EQ(testutil::count_cups_jobs("halcyra-color", title), 0);
}

}  // namespace
