#include "front/cli/signals.h"

#include <csignal>
#include <initializer_list>

namespace sim::front {

namespace {

volatile std::sig_atomic_t received = 0;

void on_signal(int signal) {
    received = signal;
    // The next one is not caught: a run that does not stop can still be ended.
    std::signal(signal, SIG_DFL);
}

}  // namespace

void catch_termination_signals() {
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
}

int termination_signal() {
    return received;
}

const char* signal_name(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "a signal";
    }
}

void stop_if_terminated() {
    if (received != 0) throw Terminated{received};
}

}  // namespace sim::front
