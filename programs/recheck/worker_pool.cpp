#include "worker_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <new>
#include <optional>
#include <string>

#include "unique_fd.h"
#include "write_all.h"

namespace recheck {
namespace {

constexpr int TICK_MILLISECONDS = 100;
// A second file in hand, so that a worker never waits for this process.
constexpr std::size_t FILES_IN_HAND = 2;
constexpr std::size_t ANSWER_CHUNK = 64 * 1024;

using FileNumber = std::uint64_t;
using Counter = std::atomic<std::uint64_t>;
static_assert(Counter::is_always_lock_free, "shared between processes");

// The bytes every worker has read, in memory the workers share with this
// process. Without such memory the count stays in each worker: only the
// progress line lags.
class SharedCounter {
public:
    SharedCounter() {
        void* memory = ::mmap(nullptr, sizeof(Counter), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory != MAP_FAILED) counter_ = new (memory) Counter(0);
    }
    ~SharedCounter() {
        if (counter_ != &local_) ::munmap(counter_, sizeof(Counter));
    }
    SharedCounter(const SharedCounter&) = delete;
    SharedCounter& operator=(const SharedCounter&) = delete;

    Counter& get() noexcept { return *counter_; }

private:
    Counter local_{0};
    Counter* counter_ = &local_;
};

struct Worker {
    pid_t pid = -1;
    karv::UniqueFd requests;         // file numbers to the worker
    karv::UniqueFd answers;          // record lines from it
    std::string partial;             // the start of a line not yet whole
    std::deque<std::size_t> inHand;  // sent and not answered; it is checking the first

    bool running() const noexcept { return pid > 0; }
};

bool readWhole(int fd, void* data, std::size_t size) noexcept {
    auto* next = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::read(fd, next, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        next += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

std::string howItEnded(int status) {
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        return "was killed by signal " + std::to_string(signal) + " (" + ::strsignal(signal) + ")";
    }
    return "ended with status " + std::to_string(WEXITSTATUS(status));
}

FileRecord notChecked(const Candidate& file, std::string reason) {
    return {file.path, file.size, {}, Outcome::notChecked, {}, std::move(reason), std::nullopt, {}};
}

class Pool {
public:
    Pool(const std::vector<Candidate>& files, const WorkerCalls& calls, std::filesystem::path temporaries)
        : files_(files), calls_(calls), temporaries_(std::move(temporaries)) {}

    void run(unsigned count) {
        workers_.resize(std::min<std::size_t>(std::max(count, 1u), files_.size()));
        for (Worker& worker : workers_) startAndHand(worker);
        while (!stopped_ && keepOneRunning()) {
            serveAnswers();
            calls_.tick(bytes_.get().load());
        }
        for (Worker& worker : workers_) {
            if (!worker.running()) continue;
            ::kill(worker.pid, SIGKILL);
            bury(worker);
        }
    }

private:
    bool workLeft() const noexcept { return !again_.empty() || next_ < files_.size(); }

    std::optional<std::size_t> nextFile() {
        if (!again_.empty()) {
            const std::size_t index = again_.front();
            again_.pop_front();
            return index;
        }
        if (next_ < files_.size()) return next_++;
        return std::nullopt;
    }

    // Where the worker's temporary files go, emptied when it ends: a worker
    // killed mid-scan leaves the members it was unpacking.
    std::filesystem::path temporaryFolder(const Worker& worker) const {
        return temporaries_ / ("worker-" + std::to_string(&worker - workers_.data()));
    }

    // A worker for this slot; false, with why, when none could be started.
    bool start(Worker& worker, std::string& failure) {
        const std::filesystem::path temporary = temporaryFolder(worker);
        std::error_code made;
        if (!std::filesystem::create_directory(temporary, made) && made) {
            failure = "cannot make " + temporary.string() + ": " + made.message();
            return false;
        }
        int requests[2], answers[2];
        if (::pipe2(requests, O_CLOEXEC) != 0) {
            failure = std::strerror(errno);
            return false;
        }
        karv::UniqueFd requestsRead(requests[0]), requestsWrite(requests[1]);
        if (::pipe2(answers, O_CLOEXEC) != 0) {
            failure = std::strerror(errno);
            return false;
        }
        karv::UniqueFd answersRead(answers[0]), answersWrite(answers[1]);
        std::fflush(nullptr);  // else the worker's copy of unwritten output could appear twice
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid < 0) {
            failure = std::strerror(errno);
            return false;
        }
        if (pid == 0) {
            requestsWrite.reset();
            answersRead.reset();
            ::setenv("TMPDIR", temporary.c_str(), 1);
            serve(requestsRead.get(), answersWrite.get(), parent);
        }
        worker.pid = pid;
        worker.requests = std::move(requestsWrite);
        worker.answers = std::move(answersRead);
        return true;
    }

    // The worker's whole life: a file number in, its record line out, until
    // this process sends no more or is gone.
    [[noreturn]] void serve(int requests, int answers, pid_t parent) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(0);
        // Held here, the other workers' ends would keep them from ever seeing their last request.
        for (Worker& other : workers_) {
            other.requests.reset();
            other.answers.reset();
        }
        FileNumber number = 0;
        while (readWhole(requests, &number, sizeof number) && number < files_.size()) {
            const std::string line = recordLine(calls_.check(files_[number], bytes_.get()));
            if (!karv::writeAll(answers, line.data(), line.size())) break;
        }
        ::_exit(0);
    }

    void startAndHand(Worker& worker) {
        std::string failure;
        if (start(worker, failure))
            hand(worker);
        else
            failures_ = failure;
    }

    // With work left and no worker, one is started, or the files left are
    // not checked. False once every worker has ended.
    bool keepOneRunning() {
        const auto running = [&] { return std::ranges::any_of(workers_, &Worker::running); };
        if (!running() && workLeft()) {
            startAndHand(workers_.front());
            if (!running()) {
                while (!stopped_ && workLeft())
                    giveNotChecked(*nextFile(), "no checking process could be started: " + failures_);
            }
        }
        return running();
    }

    // Files to the worker, up to FILES_IN_HAND; with none left for it, its
    // requests end, and so does it.
    void hand(Worker& worker) {
        while (worker.inHand.size() < FILES_IN_HAND) {
            const std::optional<std::size_t> index = nextFile();
            if (!index) break;
            const FileNumber number = *index;
            if (!karv::writeAll(worker.requests.get(), &number, sizeof number)) {
                again_.push_front(*index);  // it is gone: its answers end next
                return;
            }
            worker.inHand.push_back(*index);
        }
        if (worker.inHand.empty()) worker.requests.reset();
    }

    void serveAnswers() {
        std::vector<pollfd> watched;
        std::vector<Worker*> watchedWorkers;
        for (Worker& worker : workers_) {
            if (!worker.running()) continue;
            watched.push_back({worker.answers.get(), POLLIN, 0});
            watchedWorkers.push_back(&worker);
        }
        if (::poll(watched.data(), watched.size(), TICK_MILLISECONDS) <= 0) return;
        for (std::size_t i = 0; i < watched.size() && !stopped_; ++i) {
            if (watched[i].revents == 0) continue;
            Worker& worker = *watchedWorkers[i];
            if (!readAnswers(worker)) {
                bury(worker);
                if (!stopped_ && workLeft()) startAndHand(worker);
            } else if (!stopped_) {
                hand(worker);
            }
        }
    }

    // False once the worker is gone.
    bool readAnswers(Worker& worker) {
        char chunk[ANSWER_CHUNK];
        const ssize_t got = ::read(worker.answers.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) return true;
        if (got <= 0) return false;
        worker.partial.append(chunk, static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (std::size_t end; !stopped_ && (end = worker.partial.find('\n', start)) != std::string::npos;
             start = end + 1)
            answered(worker, std::string_view(worker.partial).substr(start, end - start));
        worker.partial.erase(0, start);
        return true;
    }

    void answered(Worker& worker, std::string_view line) {
        if (worker.inHand.empty()) return;
        const std::size_t index = worker.inHand.front();
        worker.inHand.pop_front();
        std::optional<FileRecord> record = parseRecordLine(line);
        if (!record || record->path != files_[index].path) {
            giveNotChecked(index, "its checking process gave an answer that could not be read");
            return;
        }
        give(index, std::move(*record));
    }

    // The worker's end: the file it was on is not checked, the rest it held
    // go to the others.
    void bury(Worker& worker) {
        int status = 0;
        while (::waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {}
        worker.pid = -1;
        worker.requests.reset();
        worker.answers.reset();
        worker.partial.clear();
        std::error_code ignored;
        std::filesystem::remove_all(temporaryFolder(worker), ignored);
        if (worker.inHand.empty()) return;
        const std::size_t index = worker.inHand.front();
        worker.inHand.pop_front();
        again_.insert(again_.begin(), worker.inHand.begin(), worker.inHand.end());
        worker.inHand.clear();
        if (!stopped_) giveNotChecked(index, "its checking process " + howItEnded(status) + " while on it");
    }

    void give(std::size_t index, FileRecord record) {
        if (!calls_.take(files_[index], std::move(record))) stopped_ = true;
    }
    void giveNotChecked(std::size_t index, std::string reason) {
        give(index, notChecked(files_[index], std::move(reason)));
    }

    const std::vector<Candidate>& files_;
    const WorkerCalls& calls_;
    const std::filesystem::path temporaries_;
    SharedCounter bytes_;
    std::vector<Worker> workers_;
    std::size_t next_ = 0;
    std::deque<std::size_t> again_;  // handed to a worker that died before it got to them
    std::string failures_;           // why the last worker could not be started
    bool stopped_ = false;
};

}  // namespace

void checkInWorkers(const std::vector<Candidate>& files, unsigned workers, const WorkerCalls& calls,
                    const std::filesystem::path& temporaries) {
    if (files.empty()) return;
    Pool(files, calls, temporaries).run(workers);
}

}  // namespace recheck
