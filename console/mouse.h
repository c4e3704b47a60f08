#pragma once
// A terminal has no DOS mouse driver: it answers a reset with 0 buttons, and
// a missing driver ignores show, hide and moves.
namespace console {

class MouseDriver {
public:
    int reset() noexcept { return 0; }
    void show() noexcept {}
    void hide() noexcept {}
    void movePointer(int, int) noexcept {}
};

}  // namespace console
