#pragma once

#include <memory>

#include "host/host.h"

// The host's owned parts, for a test that arranges a scene the start-up would take long to reach, or
// reads what a part holds. The host's own interface hands none of them out.
class HostParts {
  public:
    explicit HostParts(PLHost& host) : host_(host) {}
    explicit HostParts(const std::shared_ptr<PLHost>& host) : host_(*host) {}

    SerialQueue& work() { return *host_.work_; }
    HostLog& hostLog() { return host_.log_; }
    StatusModel& status() { return host_.status_; }
    CoreLink& loopback() { return host_.road_.loopback(); }
    CoreSupervision& core() { return host_.road_.core(); }
    HostView& view() { return *host_.view_; }
    RunnerSettings settings() const { return host_.road_.settings(); }
    void adoptSettings(const RunnerSettings& settings) { host_.adoptSettings(settings); }
    // As the browser's answer to an opening comes, on the main thread.
    void browserOpened(const QString& failure) { host_.browserOpened(failure); }

  private:
    PLHost& host_;
};
