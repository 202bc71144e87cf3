#pragma once

namespace kx {

// The whole program behind main: banner, mode selection, exit code (0, 1 or 2).
int programMain(int argc, char** argv);

} // namespace kx
