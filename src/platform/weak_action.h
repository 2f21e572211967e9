#pragma once

#include <functional>
#include <memory>

// A callable for posted steps, menus and buttons: runs action on target while target still exists, and
// does nothing once it has gone, so that what holds the callable never keeps target alive.
template <typename T>
std::function<void()> weakAction(std::weak_ptr<T> target, void (T::*action)()) {
    return [target = std::move(target), action] {
        if (const std::shared_ptr<T> object = target.lock()) (object.get()->*action)();
    };
}
