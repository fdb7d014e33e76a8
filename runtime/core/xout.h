// Output files of the diagnostics: 16 slots, each an open file with byte and
// write counters, so that a file cut short or replaced says so when it is
// closed. Each slot logs only its first failure; later ones still count.
// Main thread only.
//
// Also the memory-accounting calls, which record nothing in this system.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int k_out_slots = 16;
constexpr int k_out_name_max = 63;  // characters of the base name kept
constexpr int k_out_printf_max = 2048;  // formatting buffer, terminator included
// Error code of a write that made no progress without the system naming why.
constexpr unsigned long k_out_short_write = 0x20000001ul;

struct kt_out_slot;

// Creates or truncates the file (readable by others) in the lowest free slot;
// null with a log line when no slot is free or the file cannot be created.
[[nodiscard]] kt_out_slot* kt_out_open(const char* path);
// The writes below answer 0 when every byte was written (or n is 0) and -1 on
// a null or closed slot or a failed write. A slot keeps any failure, and its
// close logs the account and answers for the whole life, so a writer may go
// on without looking at each answer, as with a stream.
int kt_out_write(kt_out_slot* slot, const void* bytes, size_t n);
// Formats into k_out_printf_max bytes (longer text is cut) and writes it.
int kt_out_printf(kt_out_slot* slot, const char* format, ...) __attribute__((format(printf, 2, 3)));
int kt_out_flush(kt_out_slot* slot);
// Rewrites the whole file with the bytes: for files rewritten each time.
[[nodiscard]] int kt_out_replace(kt_out_slot* slot, const void* bytes, size_t n);
// Logs the slot's account and frees it; -1 when the slot was not open or the
// file had any failure during its life.
int kt_out_close(kt_out_slot* slot);
void kt_out_close_all();
void kt_out_flush_all();
// Writes the text as the whole file, through a temporary file beside it and a
// rename (os_file_replace); 0 on success, -1 with a log line on any failure.
[[nodiscard]] int kt_out_file(const char* path, const char* text);
// The same for n bytes of any content.
[[nodiscard]] int kt_out_file_bytes(const char* path, const void* bytes, size_t n);

// Tests only: closes every slot without logging.
void kt_out_reset();

// Memory accounting: every call leaves empty texts and zeros.
struct kt_mem_heap_record {
  uint64_t values[6];
};
static_assert(sizeof(kt_mem_heap_record) == 48);

int kt_mem_account(char* text, size_t size, uint64_t* bytes);
void kt_alloc_failed_note(char* text, size_t size);
void kt_mem_heap(kt_mem_heap_record* record, char* text, size_t size, char* text2, size_t size2);
void kt_mem_phys_(const char* tag, const char* label, int64_t bytes);
void kt_mem_phys_text(char* text, size_t size);
void kt_mem_play_begin();
void kt_mem_play_text(char* text, size_t size, const char* tag, uint32_t* count, uint32_t* count2,
                      uint64_t* bytes);
