#pragma once
// The content check of a written file: its type as libmagic detects it from the first
// few KiB, compared with what its extension promises, for a short table of common
// types (JPEG, PNG, GIF, PDF, ZIP-based Office and OpenDocument, OLE Office, MP3,
// MP4/MOV, ZIP, GZIP, 7z, RAR, EXE). A JPEG that does not begin like a JPEG was
// overwritten or put together from the wrong clusters. Names with another extension,
// and empty files, are not judged.
#include <memory>
#include <string>
#include <string_view>

namespace kestrova::recovery {

// How many bytes of the file the check reads.
inline constexpr std::size_t content_check_bytes = 16384;

struct content_verdict {
    std::string detected;  // MIME type as detected ("image/jpeg"); empty when the file was not looked at
    std::string expected;  // what the extension promises ("JPEG"); empty when the extension is not judged
    bool mismatch = false;  // judged, and the content is not of the promised type
};

// The type a name's extension promises ("JPEG", "ZIP", ...); empty when not judged.
std::string promised_type(std::string_view name_utf8);
// Whether a detected MIME type fulfils the promise of promised_type.
bool type_fulfils(std::string_view promised, std::string_view mime);

// The MIME type libmagic gives any buffer that begins as `head` does, for a few
// starts that decide it alone (JPEG, PNG, GIF, PDF, GZIP, 7z); null for others.
const char* signature_type(std::string_view head);

// One libmagic handle; not shared between threads.
class content_checker {
public:
    content_checker();
    ~content_checker();
    content_checker(const content_checker&) = delete;
    content_checker& operator=(const content_checker&) = delete;

    // The MIME type of a buffer; empty when libmagic is not available.
    std::string detect(std::string_view bytes);
    // Reads the first content_check_bytes of the file at `host_path` (links are not
    // followed) and judges it against the extension of `name_utf8`.
    content_verdict check_file(const std::string& host_path, std::string_view name_utf8);

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// The warning for a mismatch: "does not look like a JPEG file (its content is
// text/plain): its start may have been overwritten"; empty when there is none.
std::string content_warning(const content_verdict& v);

}  // namespace kestrova::recovery
