#pragma once
// The ".frames" side file: a frame table in its reduced form, trusted only while the source file
// keeps the size and last-write time it had when the file was written. Little-endian, packed.
#include <optional>
#include <string>
#include <string_view>

#include "engine/codec/frames/frame_table_record.h"
#include "engine/core/system/files.h"

namespace tessaro::audio_engine::render {

// The file's bytes for the record and the source's stamp.
std::string writeFrameTable(const codec::FrameTableRecord& record, const core::FileStamp& source);

// The record, or none when the bytes are not a whole version-1 table of a source with this stamp.
// Every length is checked against the bytes left before anything is allocated for it.
std::optional<codec::FrameTableRecord> readFrameTable(std::string_view bytes, const core::FileStamp& source);

// The eight bytes every frame-table file begins with.
inline constexpr std::string_view kFrameTableMagic{"TSOFTAB\0", 8};

}  // namespace tessaro::audio_engine::render
