// Work off the UI thread, as one service of the shell; the only place in the desktop that starts
// threads. A job runs on a thread of its own with the `Project` value captured on the UI thread
// when it was started, opens its own connections on it, and hands its result back to the UI
// thread through the event queue. Work never waits for the UI thread, so joining cannot hang.
//
// A job's life:
//   start (UI thread) --> running on its thread --returns or throws--> queued to the UI thread
//     --> delivered to `done` or `failed` while still current, else dropped
// Current means: the service is not shut down, the job's receiver (when it names one) still
// exists, and no newer job of the same key has started (starting one also cancels the older).
// shutdown() cancels every job, joins every thread and delivers nothing afterwards; the shell
// calls it before its window is destroyed.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "desktop/project.h"
#include "portal/common/failure_text.h"

class QObject;

namespace quorvia::portal {
class Connection;
}

namespace quorvia::desktop {

struct JobRequest {
  std::string name = {};  // the worker thread's name (the system keeps 15 characters)
  // Jobs of one key: only the newest delivers (a table load, say); empty for independent jobs.
  std::string key = {};
  // A UI-thread object the results are for; once it is destroyed nothing of the job arrives.
  QObject* receiver = nullptr;
};

struct JobRecord;

// What a running job sees of its surroundings; used on the job's own thread.
class JobContext {
 public:
  explicit JobContext(std::shared_ptr<JobRecord> record) : record_(std::move(record)) {}
  const Project& project() const;
  // Shut down, or superseded by a newer job of the same key: the result will be dropped.
  bool cancelled() const;
  // Runs `fn` on the UI thread, unless the job has stopped being current by then (progress).
  void post(std::function<void()> fn) const;
  // While the returned scope lives, cancelling the job ends the statement running on `con`
  // (it fails with SQLite's "interrupted"). Let the scope end before the connection closes.
  // For read-only work: an interrupted writer may leave half its work.
  [[nodiscard]] std::shared_ptr<void> interrupt_on_cancel(portal::Connection& con) const;

 private:
  std::shared_ptr<JobRecord> record_;
};

class Jobs {
 public:
  Jobs();  // on the UI thread, which receives the results
  ~Jobs();
  Jobs(const Jobs&) = delete;
  Jobs& operator=(const Jobs&) = delete;

  using Failed = std::function<void(std::exception_ptr failure)>;

  // Runs `work(JobContext&)` on a new thread; its return value goes to `done` on the UI thread
  // (`done()` for work returning nothing), an exception to `failed` (without one it is written
  // to startup.log). `work` and what it captures are destroyed on the worker thread: capture
  // values, never widgets. After shutdown nothing starts.
  template <class Work, class Done>
  void start(const JobRequest& job, Project project, Work work, Done done, Failed failed = {});

  // Cancels every job, joins every thread; nothing is delivered afterwards. Idempotent.
  void shutdown();
  // Jobs whose thread has not been joined yet.
  std::size_t running() const;

 private:
  using Result = std::shared_ptr<void>;
  void start_erased(const JobRequest& job, Project project, std::function<Result(JobContext&)> work,
                    std::function<void(Result&)> done, Failed failed);

  std::unique_ptr<struct JobsState> state_;
};

template <class Work, class Done>
void Jobs::start(const JobRequest& job, Project project, Work work, Done done, Failed failed) {
  using R = std::invoke_result_t<Work&, JobContext&>;
  if constexpr (std::is_void_v<R>) {
    start_erased(
        job, std::move(project),
        [work = std::move(work)](JobContext& context) mutable -> Result {
          work(context);
          return nullptr;
        },
        [done = std::move(done)](Result&) mutable { done(); }, std::move(failed));
  } else {
    start_erased(
        job, std::move(project),
        [work = std::move(work)](JobContext& context) mutable -> Result {
          return std::make_shared<R>(work(context));
        },
        [done = std::move(done)](Result& result) mutable { done(std::move(*std::static_pointer_cast<R>(result))); },
        std::move(failed));
  }
}

// The text of a failure a job handed back: quorvia::failure_text (portal/common/failure_text.h).
using quorvia::failure_text;

}  // namespace quorvia::desktop
