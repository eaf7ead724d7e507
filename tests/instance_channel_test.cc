// The single-instance lock and the local control channel (platform/desktop/instance.h).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/desktop/instance.h"
#include "tests/support/test_util.h"

using testutil::TempDir;

namespace {

// Highest byte first, the order of the length field in both requests and answers: 300 becomes 00
// 00 01 2c.
std::string u32(uint32_t value) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
  return out;
}

// A caller that speaks raw bytes (short socket paths only).
int raw_connect(const std::string &path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  // The structure starts out zeroed and strncpy() leaves its last byte alone, so the path is
  // terminated even if it had to be cut.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
    // The caller gets either an open socket or -1, so nothing is left to close after a failure.
    close(fd);
    return -1;
  }
  return fd;
}

// Reads until the other side closes or an error occurs. It returns only then, so it may be used
// just where the server is expected to hang up.
std::string read_all(int fd) {
  std::string data;
  char buffer[4096];
  for (ssize_t n; (n = recv(fd, buffer, sizeof(buffer), 0)) > 0;) data.append(buffer, static_cast<size_t>(n));
  return data;
}

// Gives each test a listening socket in a fresh folder. dir_ is declared first and so destroyed
// last, after TearDown() has closed the socket inside it.
class Channel : public ::testing::Test {
 protected:
  void SetUp() override {
    // The paths are built from a folder name with its slash at the end, as in the other tests
    // here.
    paths_ = instance_paths_for(dir_.path() + "/");
    std::string error;
    listen_ = instance_listen(paths_.socket_file, &error);
    // A fatal failure in SetUp() skips the test body, which would otherwise work on descriptor -1.
    ASSERT_GE(listen_, 0) << error;
  }
  void TearDown() override {
    if (listen_ >= 0) close(listen_);
  }
  TempDir dir_;
  instance_paths paths_;
  int listen_ = -1;
};

// Both attempts come from one process, so the lock has to belong to the open file and not to the
// process; a lock of the latter kind would be granted twice.
TEST(InstanceLock, OneHolderAtATimeUntilItCloses) {
  TempDir dir;
  instance_paths paths = instance_paths_for(dir.path() + "/");
  int first = -1, second = -1;
  std::string error;
  ASSERT_EQ(instance_lock(paths.lock_file, &first, &error), INSTANCE_LOCK_TAKEN) << error;
  EXPECT_EQ(instance_lock(paths.lock_file, &second, &error), INSTANCE_LOCK_HELD_ELSEWHERE);
  // Closing the descriptor is all it takes to give the lock up, so it is also freed when its
  // holder dies.
  close(first);
  ASSERT_EQ(instance_lock(paths.lock_file, &second, &error), INSTANCE_LOCK_TAKEN) << error;
  close(second);
  // A folder that does not exist is a failure of its own kind. Reporting it as held elsewhere
  // would make the caller believe that another instance runs.
  EXPECT_EQ(instance_lock(dir.file("missing/x.lock"), &second, &error), INSTANCE_LOCK_FAILED);
  EXPECT_NE(error.find("missing/x.lock"), std::string::npos) << error;
}

TEST_F(Channel, CarriesArgumentsAndAnswersWhole) {
  // Tabs, line breaks, bytes beyond ASCII, an empty argument and a very long one: each would be
  // changed or lost if arguments were split at white space or read in one short piece.
  const std::vector<std::vector<std::string>> cases = {
      {"printers", "list"},
      {"printers", "rename", "tab\there", "line\nbreak \xC3\xA9"},
      {"printers", "", "empty before"},
      {"printers", std::string(60000, 'x')},
  };
  struct stat st{};
  ASSERT_EQ(stat(paths_.socket_file.c_str(), &st), 0);
  // Just the owner may connect; the file mode is the first barrier, before the check of the
  // caller's user.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const auto &args : cases) {
    std::vector<std::string> received;
    // Accepting needs its own thread, because instance_call() does not return until the answer has
    // come.
    std::thread server([&] {
      instance_request request;
      std::string error;
      ASSERT_EQ(instance_accept(listen_, &request, &error), INSTANCE_ACCEPTED) << error;
      EXPECT_EQ(request.peer_uid, geteuid());
      received = request.args;
      EXPECT_TRUE(instance_answer(&request, 1, std::string(200000, 'a') + "\tend\n"));
    });
    // Starts at -1, so the 1 checked below must have come with the answer.
    int status = -1;
    std::string text, error;
    EXPECT_EQ(instance_call(paths_.socket_file, args, 10, &status, &text, &error), INSTANCE_CALL_ANSWERED) << error;
    // received is written by the server thread, so it may be read only after the join.
    server.join();
    EXPECT_EQ(received, args);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(text, std::string(200000, 'a') + "\tend\n");
  }
}

TEST_F(Channel, RefusesWhatIsNotARequestAndAnswersWhy) {
  struct Case {
    const char *what;
    std::string bytes;
    const char *why;
  } cases[] = {
      {"another protocol", "GET / HTTP/1.0\r\n\r\n", "not a request"},
      {"over-long", "HXC1" + u32(kInstanceRequestLimit + 1), "too long"},
      {"no NUL at the end", "HXC1" + u32(3) + "abc", "malformed"},
      {"no arguments", "HXC1" + u32(0), "malformed"},
      {"cut short", "HXC1" + u32(10) + "ab", "cut short"},
      {"silent", "", "no complete request received within 300 ms"},
  };
  // No second thread is needed: the connection waits in the listen queue and its bytes in the
  // socket until instance_accept() fetches them.
  for (const auto &c : cases) {
    int fd = raw_connect(paths_.socket_file);
    ASSERT_GE(fd, 0);
    send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
    // Closing the sending side tells the server that no more will come, so it can report a short
    // request at once. The silent caller stays open and has to run into the 300 ms deadline.
    if (std::string(c.what) != "silent") shutdown(fd, SHUT_WR);
    instance_request request;
    std::string error;
    EXPECT_EQ(instance_accept(listen_, &request, &error, 300), INSTANCE_REJECTED) << c.what;
    EXPECT_NE(error.find(c.why), std::string::npos) << c.what << ": " << error;
    std::string reply = read_all(fd);
    close(fd);
    // An answer starts with 9 bytes: the 4 of the tag, one for the status and 4 for the length.
    // The text is therefore searched from offset 9.
    ASSERT_GE(reply.size(), 9u) << c.what;
    EXPECT_EQ(reply.substr(0, 4), "HXC1") << c.what;
    EXPECT_EQ(reply[4], kInstanceBadRequest) << c.what;
    EXPECT_NE(reply.find(c.why, 9), std::string::npos) << c.what;
  }
  // A caller that only looks whether an instance listens gets nothing.
  EXPECT_TRUE(instance_listening(paths_.socket_file));
  instance_request request;
  std::string error;
  // The look made by instance_listening() is still queued here as a connection without data. It
  // has to be told apart from a bad request, which would be answered.
  EXPECT_EQ(instance_accept(listen_, &request, &error), INSTANCE_PROBED);
}

// The deadline is for the whole request and the whole answer: a caller
// that sends a byte now and then, or takes no answer, is cut off at it.
TEST_F(Channel, ACallerThatTricklesOrTakesNoAnswerIsCutOffAtTheDeadline) {
  int fd = raw_connect(paths_.socket_file);
  ASSERT_GE(fd, 0);
  // 8 bytes of header and 40 of content, correctly ended by a NUL. The request is valid, so
  // nothing but the time it takes can get it refused.
  std::string request = "HXC1" + u32(40) + std::string(39, 'x') + std::string(1, '\0');
  std::atomic<size_t> sent{0};
  std::thread trickler([&] {
    // One byte every 50 ms: 2.4 s for the whole request.
    for (char c : request) {
      // Once the server has hung up, send() fails and the loop ends early. MSG_NOSIGNAL turns that
      // into an error return instead of a signal that kills the test.
      if (send(fd, &c, 1, MSG_NOSIGNAL) != 1) break;
      sent++;
      usleep(50000);
    }
  });
  instance_request refused;
  std::string error;
  // If each byte started the 500 ms afresh, a byte every 50 ms would keep the connection going to
  // the end and the request would be accepted.
  EXPECT_EQ(instance_accept(listen_, &refused, &error, 500), INSTANCE_REJECTED);
  EXPECT_NE(error.find("no complete request received within 500 ms"), std::string::npos) << error;
  EXPECT_LT(sent.load(), request.size()) << "the request was cut off before it was complete";
  std::string reply = read_all(fd);
  // Joined before close(), or the thread could send into a descriptor number that has been given
  // to something else.
  trickler.join();
  close(fd);
  EXPECT_NE(reply.find("no complete request"), std::string::npos);

  // A request taken in full, then an answer larger than the socket holds
  // that the caller never reads.
  fd = raw_connect(paths_.socket_file);
  ASSERT_GE(fd, 0);
  std::string whole = "HXC1" + u32(5) + std::string("list\0", 5);
  ASSERT_EQ(send(fd, whole.data(), whole.size(), MSG_NOSIGNAL), static_cast<ssize_t>(whole.size()));
  instance_request request2;
  ASSERT_EQ(instance_accept(listen_, &request2, &error, 500), INSTANCE_ACCEPTED) << error;
  // The sending side fills the socket's buffer and then gets no further. Without a deadline on the
  // answer this call would block the server for good.
  EXPECT_FALSE(instance_answer(&request2, 0, std::string(kInstanceReplyLimit, 'a'), 300));
  EXPECT_EQ(request2.fd, -1) << "the connection is closed";
  close(fd);
}

TEST_F(Channel, CallerRefusesOversizedRequestsAndBrokenAnswers) {
  int status = 0;
  std::string text, error;
  // The argument alone reaches the limit, so the request exceeds it. Nothing accepts connections
  // at this point, so the message has to come from the calling side.
  EXPECT_EQ(instance_call(paths_.socket_file, {"printers", std::string(kInstanceRequestLimit, 'x')}, 5, &status,
                          &text, &error),
            INSTANCE_CALL_FAILED);
  EXPECT_NE(error.find("too long"), std::string::npos) << error;

  // A status byte of 1 and a length follow the tag. The first answer must be refused for its
  // announced length, with no data sent.
  const std::string answers[] = {
      "HXC1\x01" + u32(kInstanceReplyLimit + 1),  // longer than any answer may be
      "HXC1\x01" + u32(100) + "short",            // cut short
      "",                                         // hung up without answering
  };
  for (const auto &answer : answers) {
    std::thread server([&] {
      int fd = accept(listen_, nullptr, nullptr);
      char request[64];
      // The request is taken in before the answer goes out, since closing a local socket with
      // unread data can reach the caller as a reset instead of the intended answer.
      recv(fd, request, sizeof(request), 0);
      send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      close(fd);
    });
    // The text of the previous failure is still in error; without clearing it the check for a
    // message would prove nothing.
    error.clear();
    EXPECT_EQ(instance_call(paths_.socket_file, {"printers", "list"}, 5, &status, &text, &error),
              INSTANCE_CALL_FAILED);
    EXPECT_FALSE(error.empty());
    server.join();
  }
}

TEST(InstanceSocket, StaleSocketOfADeadInstanceIsReplaced) {
  TempDir dir;
  instance_paths paths = instance_paths_for(dir.path() + "/");
  // What a killed instance leaves: the socket file, nobody listening.
  int dead = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, paths.socket_file.c_str(), sizeof(addr.sun_path) - 1);
  ASSERT_EQ(bind(dead, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
  // Closing a bound socket leaves its file in place, which is what makes the folder look like that
  // of a crashed instance.
  close(dead);
  ASSERT_TRUE(std::filesystem::exists(paths.socket_file));

  int status = 0;
  std::string text, error;
  EXPECT_FALSE(instance_listening(paths.socket_file));
  // The existing file must not be taken for an instance: the result is the one for nobody there,
  // not a failed call.
  EXPECT_EQ(instance_call(paths.socket_file, {"printers", "list"}, 5, &status, &text, &error),
            INSTANCE_CALL_NO_INSTANCE);
  // A bare bind() fails when the file exists, so the stale one has to be removed on the way.
  int fd = instance_listen(paths.socket_file, &error);
  ASSERT_GE(fd, 0) << error;
  EXPECT_TRUE(instance_listening(paths.socket_file));
  close(fd);
  instance_unlink(paths.socket_file);
  EXPECT_FALSE(std::filesystem::exists(paths.socket_file));
}

TEST(InstanceSocket, WorksInAFolderWhosePathIsLongerThanASocketAddress) {
  TempDir dir;
  // Two nested folders of 60 characters each, because a single name of that total length would
  // test the same but lie nearer the file system's own limit for one name.
  std::string folder = dir.path() + "/" + std::string(60, 'd') + "/" + std::string(60, 'e') + "/";
  std::filesystem::create_directories(folder);
  instance_paths paths = instance_paths_for(folder);
  // Checks the premise: on a path that fitted into the address, the rest would pass without
  // testing anything.
  ASSERT_GT(paths.socket_file.size(), sizeof(sockaddr_un::sun_path));
  std::string error;
  int fd = instance_listen(paths.socket_file, &error);
  ASSERT_GE(fd, 0) << error;
  EXPECT_TRUE(std::filesystem::is_socket(paths.socket_file));
  std::thread server([&] {
    instance_request request;
    std::string why;
    ASSERT_EQ(instance_accept(fd, &request, &why), INSTANCE_ACCEPTED) << why;
    instance_answer(&request, 0, "ok");
  });
  int status = -1;
  std::string text;
  EXPECT_EQ(instance_call(paths.socket_file, {"printers", "list"}, 5, &status, &text, &error),
            INSTANCE_CALL_ANSWERED)
      << error;
  // The thread uses the listening descriptor, so it is joined before that is closed.
  server.join();
  EXPECT_EQ(text, "ok");
  close(fd);
}

// Another user reaching the socket (made reachable on purpose) is refused.
TEST_F(Channel, OnlyTheSameUserOrRootIsServed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to call as another user";
  // Folder and socket are opened to everybody so that the file system lets the caller through. The
  // refusal then has to come from the check of the connected user.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(paths_.socket_file.c_str(), 0666), 0);
  // A separate process, since giving up root cannot be undone and the tests after this one still
  // need it.
  pid_t child = fork();
  if (child == 0) {
    // Group first: once the user is no longer root, the group can no longer be changed. Exit code
    // 3 marks a failed setup, apart from 1 for a wrong answer.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    int status = -1;
    std::string text, error;
    instance_call_result r = instance_call(paths_.socket_file, {"printers", "list"}, 5, &status, &text, &error);
    // The refused caller gets a proper answer with a status and a text, not just a closed
    // connection, so it can say why.
    _exit(r == INSTANCE_CALL_ANSWERED && status == kInstanceBadRequest &&
                  text.find("permission denied") != std::string::npos
              ? 0
              : 1);
  }
  instance_request request;
  std::string error;
  EXPECT_EQ(instance_accept(listen_, &request, &error), INSTANCE_REJECTED);
  EXPECT_NE(error.find("permission denied: user 65534"), std::string::npos) << error;
  int status = 0;
  // Waits after accepting, not before: the child is itself waiting for its answer and would not
  // have ended.
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
