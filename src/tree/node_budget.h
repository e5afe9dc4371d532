#pragma once

#include <cstddef>

namespace jpegnorm {

// How many nodes one parse may still create. Every node costs about a hundred
// bytes whatever it holds, so a file of tiny segments or one-byte values would
// otherwise grow a tree many times its own size. A parse that runs out fails
// the segment it is reading.
class NodeBudget {
  public:
    // About 110 MiB of nodes; camera files need a few thousand.
    static constexpr std::size_t kDefaultNodes = 1'000'000;

    explicit NodeBudget(std::size_t nodes = kDefaultNodes) : left_(nodes) {}

    // Takes `count` nodes; false, taking nothing, when fewer are left.
    bool take(std::size_t count = 1) {
        if (count > left_) {
            ranOut_ = true;
            return false;
        }
        left_ -= count;
        return true;
    }
    std::size_t left() const { return left_; }
    // Whether a take has been refused: the parse that asked stopped there.
    bool ranOut() const { return ranOut_; }

  private:
    std::size_t left_;
    bool ranOut_ = false;
};

}  // namespace jpegnorm
