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

// The output's disk (or the user's quota) is full. A batch tries the file
// again on its own once the files written beside it are done.
class OutOfSpace : public Failure {
public:
    using Failure::Failure;
};

// A source that broke off after some whole frames: those frames are kept.
class InputBrokeOff : public Failure {
public:
    using Failure::Failure;
};

}  // namespace amplexa_cli
