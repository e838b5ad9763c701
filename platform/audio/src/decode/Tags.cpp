// Tags of the file behind a stream, read with TagLib outside every engine lock.
#include "tags.h"
#include "Core.h"

#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/wavfile.h>

#include <string>

using namespace qbaudio;

namespace {
thread_local std::string t_result;
thread_local std::string t_error;

// The tags of the stream read last on this thread: a caller asks for artist, title and comment one
// after another, and the file is parsed once for all of them.
struct ReadTags {
    std::weak_ptr<Node> node;
    bool found = false;
    std::string title, artist, comment, album, genre, year, track;
};
thread_local ReadTags t_last;

std::string Text(const TagLib::String &s)
{
    return s.to8Bit(true);
}
} // namespace

extern "C" {

const char *TAGS_Read(DWORD handle, const char *fmt)
{
    t_result.clear();
    t_error.clear();
    NodePtr node = Handles::Get().Find(handle);
    if (!node || !fmt) {
        t_error = "invalid handle";
        return t_result.c_str();
    }
    std::string path;
    {
        std::lock_guard lock(node->mutex);
        path = node->FileName();
    }
    if (path.empty()) {
        t_error = "no file";
        return t_result.c_str();
    }
    if (t_last.node.lock() != node) {
        t_last = ReadTags{};
        try {
            TagLib::FileRef file(path.c_str(), false);
            const TagLib::Tag *tag = file.isNull() ? nullptr : file.tag();
            // WAV files usually carry their tags in a RIFF INFO list, which the file's main tag leaves out.
            if (auto *wav = file.isNull() ? nullptr : dynamic_cast<TagLib::RIFF::WAV::File *>(file.file())) {
                if ((!tag || tag->isEmpty()) && wav->hasInfoTag())
                    tag = wav->InfoTag();
            }
            if (tag) {
                t_last.found = true;
                t_last.title = Text(tag->title());
                t_last.artist = Text(tag->artist());
                t_last.comment = Text(tag->comment());
                t_last.album = Text(tag->album());
                t_last.genre = Text(tag->genre());
                t_last.year = tag->year() ? std::to_string(tag->year()) : std::string();
                t_last.track = tag->track() ? std::to_string(tag->track()) : std::string();
            }
        } catch (...) {
            t_error = "tag read failed";
            return t_result.c_str();
        }
        t_last.node = node;
    }
    if (!t_last.found) {
        t_error = "no tags";
        return t_result.c_str();
    }
    const std::string format(fmt);
    for (size_t i = 0; i < format.size();) {
        auto field = [&](const char *name) { return format.compare(i, 5, name) == 0; };
        if (format[i] != '%' || i + 5 > format.size()) {
            t_result += format[i++];
            continue;
        }
        if (field("%TITL"))
            t_result += t_last.title;
        else if (field("%ARTI"))
            t_result += t_last.artist;
        else if (field("%CMNT"))
            t_result += t_last.comment;
        else if (field("%ALBM"))
            t_result += t_last.album;
        else if (field("%GNRE"))
            t_result += t_last.genre;
        else if (field("%YEAR"))
            t_result += t_last.year;
        else if (field("%TRCK"))
            t_result += t_last.track;
        else {
            t_result += format[i++];
            continue;
        }
        i += 5;
    }
    return t_result.c_str();
}

const char *TAGS_GetLastErrorDesc(void)
{
    return t_error.c_str();
}

DWORD TAGS_GetVersion(void)
{
    return 18;
}

} // extern "C"
