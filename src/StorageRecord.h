// Record helpers shared by the storage classes.
#pragma once

#include <cstddef>
#include <cstdint>

// Size of every text record (serial numbers, names, port type).
constexpr size_t kTextRecordSize = 32;

// A 32-byte text record: at most 31 characters, then zeros, so a record
// read back is always terminated.
void MakeTextRecord(uint8_t out[kTextRecordSize], const char* text);

// Copies a record into a caller's 32-byte buffer keeping at most maxChars
// characters; the rest is zeroed.
void CopyTextRecord(char* out, const uint8_t* record, size_t maxChars);

// 8-bit sum of a block.
uint8_t ByteSum(const uint8_t* data, size_t length);
