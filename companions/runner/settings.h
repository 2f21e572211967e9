#pragma once

#include <string>

// The settings that the runner hands to the host and to the core.
struct RunnerSettings {
    std::string host = "127.0.0.1";
    long port = 0;
    std::string version;
    std::string data;
    std::string log;
    std::string coreLog;
};

// A failure to tell the user: a one-line title and a message below it.
struct RunnerFailure {
    int status = 0;
    std::string title;
    std::string message;
};

// Reads the settings from the environment and creates the folders they name.
bool loadSettings(RunnerSettings* settings, RunnerFailure* failure);
