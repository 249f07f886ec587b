// The one kind of error the tool reports: a single line naming the file (or
// option) and the problem.
#pragma once

#include <stdexcept>
#include <string>

namespace amplexa_cli {

class Failure : public std::runtime_error {
public:
    Failure(const std::string& subject, const std::string& problem)
        : std::runtime_error(subject.empty() ? problem : subject + ": " + problem) {}
};

// A source that broke off after some whole frames: those frames are kept.
class InputBrokeOff : public Failure {
public:
    using Failure::Failure;
};

}  // namespace amplexa_cli
