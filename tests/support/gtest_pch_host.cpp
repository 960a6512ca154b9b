// SPDX-License-Identifier: MIT
// The program whose build precompiles GoogleTest's header for every test
// (tests/CMakeLists.txt). A program, so that it is compiled as the tests
// are (position-independent executable code): GCC takes a precompiled
// header only where the flags it was made with still hold.
int main() { return 0; }
