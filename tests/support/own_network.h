#pragma once

#include <string>

// A test that needs the machine's fixed ports to itself (the default port, say) runs again in a network
// of its own: a user and network namespace with only a loopback interface, as the same account, so
// nothing else on the machine can hold those ports or answer on them.

// Whether this process is such a run.
bool inNetworkOfItsOwn();

// How the run of the current test in a network of its own ended.
struct OwnNetworkRun {
    bool possible = false;  // false when this machine makes no namespaces for an account (why says so)
    int status = -1;        // the test program's exit status: 0 when the test passed there
    std::string why;
    std::string output;  // what the test program wrote, both streams
};

// Runs the current test, alone, in a network of its own, and waits for its end.
OwnNetworkRun runCurrentTestInNetworkOfItsOwn();
