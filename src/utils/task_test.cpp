#include "utils/task.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <new>
#include <string>

namespace velto::utils {
namespace {

using namespace std::chrono_literals;

TEST(StartTask, RunsTheTaskOnAThreadWithTheSmallStack) {
  std::promise<size_t> stack;
  std::future<size_t> got = stack.get_future();
  const pthread_t caller = ::pthread_self();
  ASSERT_FALSE(StartTask([&stack, caller] {
    pthread_attr_t attributes;
    size_t size = 0;
    if (::pthread_getattr_np(::pthread_self(), &attributes) == 0) {
      ::pthread_attr_getstacksize(&attributes, &size);
      ::pthread_attr_destroy(&attributes);
    }
    stack.set_value(::pthread_equal(caller, ::pthread_self()) ? 0 : size);
  }));
  ASSERT_EQ(got.wait_for(10s), std::future_status::ready);
  const size_t size = got.get();
  EXPECT_GE(size, kTaskStack);
  EXPECT_LT(size, kTaskStack + (64 << 10)) << "the stack is not the task's own size";
}

// In a child whose address space is nearly used up, tasks start until the
// system refuses one; the refusal comes back as an error value, and the
// process lives on to say so.
TEST(StartTask, ARefusedThreadIsAnErrorNotAnAbort) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers need far more address space than the limit leaves: the "
                  "default and clang builds include this test";
#endif
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{};
    ::getrlimit(RLIMIT_AS, &limit);
    // What the process has mapped now, and room for some tasks beyond it.
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    limit.rlim_cur = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (32 << 20);
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
    for (int started = 0; started < 100000; ++started) {
      Error err = StartTask([] {
        while (true) ::pause();
      });
      if (!err) continue;
      const bool expected = err.IsErrno(EAGAIN) && started > 8 &&
                            err.Message().rfind("start task: pthread_create: ", 0) == 0;
      ::_exit(expected ? 0 : 3);
    }
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A task whose allocation fails ends, and its own answer runs on its thread.
TEST(StartTask, AFailedAllocationRunsTheTasksAnswer) {
  std::promise<pthread_t> answered;
  std::future<pthread_t> got = answered.get_future();
  std::promise<pthread_t> ran;
  std::future<pthread_t> task = ran.get_future();
  ASSERT_FALSE(StartTask(
      [&ran] {
        ran.set_value(::pthread_self());
        throw std::bad_alloc();
      },
      [&answered] { answered.set_value(::pthread_self()); }));
  ASSERT_EQ(got.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(task.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(::pthread_equal(got.get(), task.get()));
}

// Without an answer, or with one that runs out of memory too, the process
// ends with the report and status 1, not by an abort.
TEST(StartTask, AnUnansweredFailedAllocationEndsTheProcessWithItsLine) {
  for (bool answerFails : {false, true}) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::dup2(out[1], STDERR_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      std::function<void()> answer;
      if (answerFails) answer = [] { throw std::bad_alloc(); };
      Error err = StartTask([] { throw std::bad_alloc(); }, answer);
      if (err) ::_exit(3);
      ::sleep(20);
      ::_exit(4);
    }
    ::close(out[1]);
    std::string written;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
      written.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1) << answerFails;
    EXPECT_NE(written.find("Error: out of memory\n"), std::string::npos) << written;
  }
}

}  // namespace
}  // namespace velto::utils
