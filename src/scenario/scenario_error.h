// A scenario that cannot be built: one message naming the bad key.
#pragma once

#include <stdexcept>
#include <string>

namespace corvane {

class ScenarioError : public std::invalid_argument {
public:
    ScenarioError(std::string key, const std::string& message)
        : std::invalid_argument(key + ": " + message), key_(std::move(key)) {}
    const std::string& key() const { return key_; }

private:
    std::string key_;
};

}  // namespace corvane
