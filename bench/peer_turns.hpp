// Ours and a peer interpreter timed in turn, both warm: the peer stays up between requests, each
// side makes one untimed call, then the two take turns (ours, the peer, ours, ...) so that a
// change in the machine's load falls on both alike. Each run is the same number of calls on
// both sides, timed by wall clock with the processor time beside.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/commands.hpp"

namespace ovisto::bench {

// A peer that answers one request line with one line of figures.
class Peer {
public:
    explicit Peer(const std::vector<std::string>& argv) {
        // A peer that died makes a failed request, not a signal that ends this program.
        ::signal(SIGPIPE, SIG_IGN);
        int to_child[2], from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0) return;
        if (::pipe2(from_child, O_CLOEXEC) != 0) {
            ::close(to_child[0]);
            ::close(to_child[1]);
            return;
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(to_child[0], 0);
            ::dup2(from_child[1], 1);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        if (pid_ < 0) {
            ::close(to_child[1]);
            ::close(from_child[0]);
            return;
        }
        in_ = ::fdopen(to_child[1], "w");
        out_ = ::fdopen(from_child[0], "r");
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    ~Peer() {
        if (in_) std::fclose(in_);  // its end of input ends the peer
        if (out_) std::fclose(out_);
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }

    // The figures of the answer to `request`; empty when the peer failed.
    std::vector<double> ask(const std::string& request) {
        std::vector<double> out;
        if (!in_ || !out_) return out;
        if (std::fprintf(in_, "%s\n", request.c_str()) < 0 || std::fflush(in_) != 0) return out;
        char line[512];
        if (!std::fgets(line, sizeof line, out_)) return out;
        std::istringstream words(line);
        for (double v; words >> v;) out.push_back(v);
        return out;
    }

private:
    pid_t pid_ = -1;
    std::FILE* in_ = nullptr;
    std::FILE* out_ = nullptr;
};

// The processor time of this whole process, all its threads, in seconds.
inline double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Seconds a call, by wall clock and processor time, a run each; `count` what the last call
// counted.
struct Side {
    std::vector<double> wall, cpu;
    double count = 0;
};
struct TurnFigures {
    Side ours, theirs;
    bool ok = false;
};

// `ours(calls)` makes `calls` calls and returns what the last counted; `request(calls)` is the
// peer's line for the same. One untimed call a side, then `runs` runs in turn, ours first.
template <class Ours, class Request>
TurnFigures in_turns(Peer& peer, Ours&& ours, Request&& request, int runs, int calls) {
    TurnFigures f;
    ours(1);
    if (peer.ask(request(1)).size() < 3) return f;
    for (int run = 0; run < runs; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = process_cpu_seconds();
        f.ours.count = ours(calls);
        f.ours.cpu.push_back((process_cpu_seconds() - c0) / calls);
        f.ours.wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / calls);
        const std::vector<double> answer = peer.ask(request(calls));
        if (answer.size() < 3) return f;
        f.theirs.wall.push_back(answer[0] / calls);
        f.theirs.cpu.push_back(answer[1] / calls);
        f.theirs.count = answer[2];
    }
    f.ok = true;
    return f;
}

// One row: both sides' min and median a call, what each counted, and the peer's time over ours
// by min and by median.
inline void print_turns(const char* row, const TurnFigures& f, const char* counted) {
    const Spread a = spread(f.ours.wall), b = spread(f.theirs.wall);
    const Spread ac = spread(f.ours.cpu), bc = spread(f.theirs.cpu);
    std::printf("%-36s ours min %7.2f ms median %7.2f ms (cpu %6.2f ms); python-docx min %7.2f ms median %7.2f ms "
                "(cpu %6.2f ms); %s %.0f / %.0f; %.2fx by min, %.2fx by median, %.2fx by the median of the pairs\n",
                row, a.min * 1e3, a.median * 1e3, ac.median * 1e3, b.min * 1e3, b.median * 1e3, bc.median * 1e3, counted,
                f.ours.count, f.theirs.count, b.min / a.min, b.median / a.median, paired_ratio(f.ours.wall, f.theirs.wall));
}

}  // namespace ovisto::bench
