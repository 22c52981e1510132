// The jobs service: one thread per job, named by its task, joined either when its result is
// handed to the UI thread or at shutdown. Results travel as events to a relay object that lives
// on the UI thread and belongs to the service, so an event still queued when the service goes
// is discarded with the relay; receivers are watched through QPointer, and a generation per key
// decides which of several loads of one table may still show its rows.
#include "desktop/jobs.h"

#include <pthread.h>
#include <sqlite3.h>

#include <QObject>
#include <QPointer>
#include <atomic>
#include <list>
#include <map>
#include <thread>

#include "desktop/startup.h"
#include "portal/store/db.h"

namespace quorvia::desktop {

struct JobsState;

struct JobRecord {
  JobsState* state = nullptr;
  std::string name;
  std::string key;
  std::uint64_t generation = 0;
  Project project;
  // Read and called on the UI thread only.
  QPointer<QObject> receiver;
  bool has_receiver = false;
  std::function<void(std::shared_ptr<void>&)> done;
  Jobs::Failed failed;

  std::atomic<bool> cancelled{false};
  std::thread thread;
};

struct JobsState {
  QObject relay;  // lives on the UI thread; deliveries are its events
  std::atomic<bool> shut_down{false};
  std::list<std::shared_ptr<JobRecord>> jobs;        // UI thread
  std::map<std::string, std::uint64_t> generations;  // UI thread
};

namespace {

void cancel(JobRecord& record) { record.cancelled = true; }

// SQLite's progress handler, on the job's own thread every 1000 instructions: a non-zero
// answer ends the running statement with SQLITE_INTERRUPT. Unlike sqlite3_interrupt from the
// cancelling thread, a cancel that comes just before a statement starts is not lost.
int stop_when_cancelled(void* record) {
  const auto& job = *static_cast<const JobRecord*>(record);
  return job.cancelled || job.state->shut_down ? 1 : 0;
}

// On the UI thread: may the job still hand something over?
bool current(const JobsState& state, const JobRecord& record) {
  if (state.shut_down || record.cancelled) return false;
  if (record.has_receiver && !record.receiver) return false;
  if (!record.key.empty()) {
    auto it = state.generations.find(record.key);
    if (it == state.generations.end() || it->second != record.generation) return false;
  }
  return true;
}

void report_unhandled(const JobRecord& record, std::exception_ptr failure) {
  write_startup_event("FEHLER im Hintergrundvorgang " + record.name + ": " + failure_text(failure));
}

// On the UI thread, once the worker has posted its last event.
void finish(JobsState& state, const std::shared_ptr<JobRecord>& record, std::shared_ptr<void> result,
            std::exception_ptr failure) {
  if (record->thread.joinable()) record->thread.join();
  state.jobs.remove(record);
  if (!current(state, *record)) return;
  auto done = std::move(record->done);
  auto failed = std::move(record->failed);
  if (!failure) {
    try {
      done(result);
      return;
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (!failed) {
    report_unhandled(*record, failure);
    return;
  }
  try {
    failed(failure);
  } catch (...) {
    report_unhandled(*record, std::current_exception());
  }
}

}  // namespace

const Project& JobContext::project() const { return record_->project; }

bool JobContext::cancelled() const { return record_->cancelled || record_->state->shut_down; }

void JobContext::post(std::function<void()> fn) const {
  JobsState* state = record_->state;
  QMetaObject::invokeMethod(
      &state->relay,
      [state, record = record_, fn = std::move(fn)] {
        if (current(*state, *record)) fn();
      },
      Qt::QueuedConnection);
}

std::shared_ptr<void> JobContext::interrupt_on_cancel(portal::Connection& con) const {
  sqlite3* handle = con.handle();
  sqlite3_progress_handler(handle, 1000, stop_when_cancelled, record_.get());
  // The scope keeps the record the handler reads alive.
  return std::shared_ptr<void>(static_cast<void*>(handle), [record = record_](void* registered) {
    sqlite3_progress_handler(static_cast<sqlite3*>(registered), 0, nullptr, nullptr);
  });
}

Jobs::Jobs() : state_(std::make_unique<JobsState>()) {}

Jobs::~Jobs() { shutdown(); }

void Jobs::start_erased(const JobRequest& job, Project project, std::function<Result(JobContext&)> work,
                        std::function<void(Result&)> done, Failed failed) {
  JobsState& state = *state_;
  if (state.shut_down) return;
  auto record = std::make_shared<JobRecord>();
  record->state = &state;
  record->name = job.name;
  record->key = job.key;
  record->project = std::move(project);
  record->receiver = job.receiver;
  record->has_receiver = job.receiver != nullptr;
  record->done = std::move(done);
  record->failed = std::move(failed);
  if (!job.key.empty()) {
    record->generation = ++state.generations[job.key];
    for (const auto& other : state.jobs)
      if (other->key == job.key) cancel(*other);
  }
  state.jobs.push_back(record);
  try {
    record->thread = std::thread([state = &state, record, work = std::move(work)]() mutable {
      ::pthread_setname_np(::pthread_self(), record->name.substr(0, 15).c_str());
      std::shared_ptr<void> result;
      std::exception_ptr failure;
      {
        JobContext context(record);
        try {
          result = work(context);
        } catch (...) {
          failure = std::current_exception();
        }
      }
      work = nullptr;  // what the work captured goes here, on its own thread
      QMetaObject::invokeMethod(
          &state->relay, [state, record, result, failure] { finish(*state, record, result, failure); },
          Qt::QueuedConnection);
    });
  } catch (...) {
    state.jobs.remove(record);
    throw;
  }
}

void Jobs::shutdown() {
  JobsState& state = *state_;
  state.shut_down = true;
  for (const auto& record : state.jobs) cancel(*record);
  for (const auto& record : state.jobs)
    if (record->thread.joinable()) record->thread.join();
}

std::size_t Jobs::running() const {
  std::size_t count = 0;
  for (const auto& record : state_->jobs)
    if (record->thread.joinable()) ++count;
  return count;
}

}  // namespace quorvia::desktop
