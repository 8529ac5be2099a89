// Runs a check that must not wait on a named pipe, so that a fault fails the test instead of
// holding it: what waits on the pipe past the deadline is let go by a writer that comes and
// goes, which ends a waiting open and a waiting read alike.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <string>
#include <unistd.h>

inline void EndsWithin(int seconds, const std::string& pipe, const std::function<void()>& check) {
    auto done = std::async(std::launch::async, check);
    if (done.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready) {
        done.get();
        return;
    }
    ADD_FAILURE() << "still waiting on " << pipe << " after " << seconds << " s";
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < giveUp) {
        const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
    if (done.wait_for(std::chrono::seconds(0)) == std::future_status::ready) done.get();
}
