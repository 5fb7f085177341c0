#pragma once

#include <functional>
#include <string_view>

namespace qvrn::test {

// Runs `work` in a forked child that leads its own process group, and ends the whole group
// with SIGKILL (the child and every program it started, as a power loss would) as soon as
// `killWhen`, asked again and again in this process, answers true. Returns true when the
// group was killed, false when the child finished first. Either way no process of the
// group is left running on return, nor anything the child left in the private temporary
// folder (which the next start would clear). The child must not use GoogleTest assertions.
bool runUntilKilled(const std::function<void()>& work, const std::function<bool()>& killWhen);

// For `work`: a checkpoint callback that kills the child's whole group at `point`.
std::function<void(std::string_view)> killGroupAt(std::string_view point);

}  // namespace qvrn::test
