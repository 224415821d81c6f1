#pragma once
// Capture files (four channels with their headers and samples) and the plain analysis export.
// All layouts are little-endian.
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

struct ChannelHeader {
  std::array<char, 20> title{};
  std::uint32_t address = 0;
  std::int32_t enabled = 1;
};

struct Capture {
  std::array<ChannelHeader, 4> headers;
  std::array<std::vector<std::int16_t>, 4> samples;  // four equal counts
};

enum class CaptureError { kNone, kCannotOpen, kInvalid, kReadFailed };

struct CaptureReadResult {
  CaptureError error = CaptureError::kNone;
  QString reason;
  Capture capture;
};

// Never reads out of bounds and never allocates from a count it has not checked against the size.
CaptureReadResult ReadCaptureFile(const QString& path);
// Same rules as ReadCaptureFile, on bytes in memory (also the fuzzing entry).
CaptureReadResult ParseCaptureBytes(const std::uint8_t* data, std::size_t size);

struct FileWriteResult {
  bool ok = true;
  QString reason;
};

// Written to a temporary file beside `path`, renamed over it once complete.
FileWriteResult WriteCaptureFile(const QString& path, const Capture& capture);
FileWriteResult WriteAnalysisExport(const QString& path, const std::array<std::vector<std::int16_t>, 4>& samples);

// When `path` exists, renames it within its folder to its base name + "." + ext (nothing if that is
// the same name; failures ignored).
void KeepExistingAs(const QString& path, const QString& ext);

// Up to the first zero byte (at most 20 chars), Latin-1.
QString TitleFromSlot(const std::array<char, 20>& slot);
// Cut to 19 chars, zero byte after, rest zero; Latin-1.
void SetTitleSlot(std::array<char, 20>& slot, const QString& title);
