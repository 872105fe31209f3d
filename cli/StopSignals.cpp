#include "StopSignals.h"

#include "fanout/Run.h"

#include <csignal>
#include <pthread.h>
#include <unistd.h>

namespace fanout::cli {

namespace {

std::atomic<bool> g_stop{false};
std::atomic<int> g_signal{0};
std::atomic<int> g_work{1}; // the program's own until EndWork, and one per TWork
struct sigaction g_previous[3];
constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};

void OnSignal(int sig)
{
    if (sig == SIGINT && g_signal.load() == SIGINT && g_work.load() > 0) {
        // Asked twice: end now. Partial files stay behind for a later run to remove.
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
        return;
    }
    int none = 0;
    g_signal.compare_exchange_strong(none, sig);
    g_stop.store(true);
}

} // namespace

TStopSignals::TStopSignals()
{
    static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
                  "set from a signal handler");
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Restarted: a write of a JSON row to a slow reader goes on rather than failing with
    // EINTR; a question waiting for input looks at the flag itself.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i)
        sigaction(kSignals[i], &action, &g_previous[i]);
    installed_ = true;
}

TStopSignals::~TStopSignals()
{
    // With the work ended the program is ending too: a signal in its last moments is
    // still only a stop, not the default action's end with another status.
    if (!installed_ || g_work.load() == 0)
        return;
    for (int i = 0; i < 3; ++i)
        sigaction(kSignals[i], &g_previous[i], nullptr);
}

void TStopSignals::Release()
{
    if (!installed_)
        return;
    for (int i = 0; i < 3; ++i)
        sigaction(kSignals[i], &g_previous[i], nullptr);
    installed_ = false;
    if (const int sig = g_signal.load())
        std::raise(sig);
}

const std::atomic<bool>* TStopSignals::Flag() const { return &g_stop; }
int TStopSignals::Signal() const { return g_signal.load(); }

bool StopAsked() { return g_stop.load(); }

void EndWork()
{
    static std::atomic<bool> ended{false};
    if (!ended.exchange(true))
        g_work.fetch_sub(1);
}

TWork::TWork() { g_work.fetch_add(1); }
TWork::~TWork() { g_work.fetch_sub(1); }

namespace {

sigset_t PauseSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigaddset(&set, SIGCONT);
    return set;
}

} // namespace

TPauseSignals::TPauseSignals(TPauseGate& gate) : gate_(gate)
{
    const sigset_t set = PauseSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    waiter_ = std::thread([this, set] {
        for (;;) {
            int sig = 0;
            if (sigwait(&set, &sig) != 0)
                continue;
            if (ending_.load())
                return;
            if (sig == SIGTSTP) {
                gate_.Pause();
                // SIGSTOP rather than SIGTSTP: it stops a process whose group the shell
                // left (orphaned) too, where SIGTSTP would be dropped and the pause last.
                ::kill(::getpid(), SIGSTOP);
            } else {
                gate_.Resume();
            }
        }
    });
}

TPauseSignals::~TPauseSignals()
{
    ending_.store(true);
    pthread_kill(waiter_.native_handle(), SIGCONT);
    waiter_.join();
    const sigset_t set = PauseSignalSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

} // namespace fanout::cli
