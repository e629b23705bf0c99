#pragma once
#include "rekordbox-addon/anlz/bytes/bytes.h"
#include "rekordbox-addon/anlz/document/anlz_document.h"

namespace tessaro::exporter::rekordbox {

// The bytes of an ANLZ file: the file header's lengths and every section's len_tag are computed,
// everything else comes from the document. Throws std::length_error when a length or count does
// not fit its field, or when the stated header length asks for more padding than it may.
Bytes serializeDocument(const AnlzDocument& document);

}  // namespace tessaro::exporter::rekordbox
