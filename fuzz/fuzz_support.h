// What the fuzz targets share: invariant checks that say which promise
// broke, the strict mode for promises not kept yet, inputs taken apart,
// scratch directories and socket pairs. Each target stays a thin shim over
// the project's public functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Aborts with `what` (the promise, in words), the condition and, when
// given, the offending bytes escaped: the fuzzer keeps the input.
[[noreturn]] void fuzz_fail(const char* file, int line, const char* what, const char* condition,
                            std::string_view detail);

#define FUZZ_CHECK(condition, what) \
  ((condition) ? (void)0 : fuzz_fail(__FILE__, __LINE__, what, #condition, {}))
#define FUZZ_CHECK_TEXT(condition, what, text) \
  ((condition) ? (void)0 : fuzz_fail(__FILE__, __LINE__, what, #condition, text))

// Strict mode adds the checks of promises the code does not keep yet (they
// fail today): KELVO_FUZZ_STRICT=1 in the environment, or the targets
// built with -DKELVO_FUZZ_STRICT. Off by default, so that a run finds what
// is new.
bool fuzz_strict();

// Bytes below 0x20, 0x7F and above as \xNN, for failure messages.
std::string fuzz_escape(std::string_view bytes);

// Takes an input apart front to back; what is missing reads as zeros or
// as empty.
struct FuzzReader {
  std::string_view rest;

  uint8_t byte();
  uint16_t u16();  // little-endian
  std::string_view bytes(size_t count);
  std::string_view take_rest();
};

FuzzReader fuzz_reader(const uint8_t* data, size_t size);

// The complete lines of `bytes`: each ends in LF in the input, and comes
// back without the LF and without one CR before it. A last line without
// LF is not complete and is left out.
std::vector<std::string_view> fuzz_complete_lines(std::string_view bytes);

// A directory of this process under /dev/shm (or $TMPDIR, or /tmp) that
// lives until the process ends; fuzz_scratch_reset empties it.
const std::string& fuzz_scratch_directory();
void fuzz_scratch_reset();
void fuzz_write_file(const std::string& path, std::string_view bytes);
// The file's bytes; empty when it cannot be read.
std::string fuzz_read_file(const std::string& path);

// Two connected stream sockets: the program's end and the peer's end.
struct FuzzSocketPair {
  int program = -1;
  int peer = -1;
};
FuzzSocketPair fuzz_socket_pair();
void fuzz_close(FuzzSocketPair& pair);
// Writes every byte (the socket's buffer must hold them: no reader runs
// at the same time).
void fuzz_send_all(int socket, std::string_view bytes);
// What the socket holds now, without waiting for more.
std::string fuzz_drain(int socket);
