// Audio CD drives through libcdio; tracks are read through paranoia. Disc images (BIN/CUE) named in
// QUENBAR_TEST_CD_IMAGES are further drives, so tests have discs where no drive exists.
#include "basscd.h"

#include "Core.h"
#include "decode/Decoder.h"
#include "graph/Nodes.h"

#include <cdio/cdio.h>
#include <cdio/cdtext.h>
#include <cdio/logging.h>
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace qbaudio {
namespace {

// Lists CD drives and disc images, answers queries about their discs and plays audio tracks as
// streams. The drive list is built once, on first use, and addressed by index, while the disc is
// opened afresh for each query, so a changed disc is noticed. A stream takes over its open disc:
// CdDecoder reads it sector by sector through paranoia and hands out floats, and a FileNode wraps
// the decoder for the engine. Functions that fail set a BASS error code through Fail, either
// directly or in the helpers OpenDisc and TrackNumber.
constexpr int kFramesPerSector = CDIO_CD_FRAMESIZE_RAW / 4; // 588 stereo frames of 16 bit

// Only idText changes after the list is built, so the other strings can be read without the mutex.
// The object must stay at one address, because callers are given pointers into its strings.
struct Drive {
    std::string path;
    bool image = false;
    std::string vendor, product, rev;
    std::mutex mutex;      // the text below
    std::string idText;    // what BASS_CD_GetID returned last
};

void QuietLog(cdio_log_level_t, const char *)
{
    // libcdio's notes about devices and images are of no use to the program.
}

// Drives are neither added nor removed after construction, so an index and the pointer Find
// returns hold for the rest of the run. A drive attached later is not seen.
class Drives {
public:
    static Drives &Get()
    {
        static Drives drives;
        return drives;
    }
    Drive *Find(DWORD index)
    {
        return index < m_drives.size() ? m_drives[index].get() : nullptr;
    }

private:
    Drives()
    {
        // Set before the first device call, so that the scan itself is quiet too.
        cdio_log_set_handler(QuietLog);
        std::set<std::string> seen;
        std::vector<std::string> devices;
        if (char **list = cdio_get_devices(DRIVER_DEVICE)) {
            for (char **p = list; *p; ++p) {
                char resolved[PATH_MAX];
                // Links to one device resolve to the same path and count as one drive. If
                // resolving fails, the name is used as it was given.
                const std::string path = realpath(*p, resolved) ? resolved : *p;
                if (seen.insert(path).second)
                    devices.push_back(path);
            }
            cdio_free_device_list(list);
        }
        // Makes the indexes independent of the order in which libcdio reports devices. Disc images
        // follow in the order of the variable, so with two real drives the first image has index
        // 2.
        std::sort(devices.begin(), devices.end());
        for (const std::string &path : devices) {
            auto drive = std::make_unique<Drive>();
            drive->path = path;
            // Opened only for the hardware names. A drive that can't be opened here is still
            // listed, with empty strings.
            if (CdIo_t *cdio = cdio_open(path.c_str(), DRIVER_DEVICE)) {
                cdio_hwinfo_t hw{};
                if (cdio_get_hwinfo(cdio, &hw)) {
                    drive->vendor = hw.psz_vendor;
                    drive->product = hw.psz_model;
                    drive->rev = hw.psz_revision;
                }
                cdio_destroy(cdio);
            }
            m_drives.push_back(std::move(drive));
        }
        if (const char *images = std::getenv("QUENBAR_TEST_CD_IMAGES")) {
            std::string list = images;
            size_t start = 0;
            // Splits at colons and skips empty parts. For "a.cue::b.cue" start goes 0, 6, 7 and
            // then 13, past the size of 12, which ends the loop. A start equal to the size is
            // still valid for substr and gives an empty part.
            while (start <= list.size()) {
                const size_t end = std::min(list.find(':', start), list.size());
                const std::string path = list.substr(start, end - start);
                if (!path.empty()) {
                    auto drive = std::make_unique<Drive>();
                    drive->path = path;
                    drive->image = true;
                    drive->vendor = "Quenbar";
                    drive->product = "Disc image";
                    m_drives.push_back(std::move(drive));
                }
                start = end + 1;
            }
        }
    }
    std::vector<std::unique_ptr<Drive>> m_drives;
};

// Opens the disc now in the drive; null with BASS_ERROR_NOCD when there is none.
CdIo_t *OpenDisc(const Drive &drive)
{
    CdIo_t *cdio = drive.image ? cdio_open(drive.path.c_str(), DRIVER_BINCUE)
                               : cdio_open(drive.path.c_str(), DRIVER_DEVICE);
    if (!cdio)
        return Fail(BASS_ERROR_NOCD, static_cast<CdIo_t *>(nullptr));
    // Opening the drive can succeed without a readable disc in it; the track count shows whether
    // there is one.
    if (cdio_get_num_tracks(cdio) == CDIO_INVALID_TRACK) {
        cdio_destroy(cdio);
        return Fail(BASS_ERROR_NOCD, static_cast<CdIo_t *>(nullptr));
    }
    return cdio;
}

struct DiscCloser {
    void operator()(CdIo_t *cdio) const { cdio_destroy(cdio); }
};
using Disc = std::unique_ptr<CdIo_t, DiscCloser>;

// libcdio's track number of a 0-based track, or 0 (BASS_ERROR_CDTRACK) when the disc has none such.
track_t TrackNumber(CdIo_t *cdio, DWORD track)
{
    const track_t first = cdio_get_first_track_num(cdio);
    const track_t count = cdio_get_num_tracks(cdio);
    // On a disc of 12 tracks numbered from 1, track 0 gives 1 and track 11 gives 12, while 12 is
    // refused.
    if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || track >= count)
        return Fail(BASS_ERROR_CDTRACK, track_t(0));
    return track_t(first + track);
}

// 44.1 kHz stereo read through paranoia, converted to floats.
class CdDecoder : public Decoder {
public:
    // Takes ownership of all three handles. The seek puts paranoia at the track's first sector,
    // since its reads continue from its own position on the disc.
    CdDecoder(CdIo_t *cdio, cdrom_drive_t *cdda, cdrom_paranoia_t *paranoia, lsn_t first, lsn_t sectors)
        : m_cdio(cdio), m_cdda(cdda), m_paranoia(paranoia), m_first(first), m_sectors(sectors)
    {
        Seek(0);
    }
    ~CdDecoder() override
    {
        // The order matters: paranoia works on the cdda handle and that one on the disc handle, so
        // the users go first. The middle call leaves the disc handle open for the last one.
        cdio_paranoia_free(m_paranoia);
        cdio_cddap_close_no_free_cdio(m_cdda);
        cdio_destroy(m_cdio);
    }
    int Rate() const override { return 44100; }
    int Channels() const override { return 2; }
    // A sector is 1/75 second, so 75 sectors give 44100 frames. Widened before multiplying, as the
    // callers expect 64 bits.
    int64_t Frames() const override { return int64_t(m_sectors) * kFramesPerSector; }
    DWORD ChannelType() const override { return BASS_CTYPE_STREAM_CD; }

    size_t Read(float *out, size_t frames) override
    {
        size_t done = 0;
        while (done < frames && m_sector < m_sectors) {
            // A new sector is needed when the buffer is used up or a seek discarded it. Only in
            // the first case does m_sector move on; after a seek it already names the sector to
            // read.
            if (m_offset == kFramesPerSector || !m_have) {
                if (m_have)
                    ++m_sector;
                // Tested again because m_sector may just have moved past the track. With 2 sectors
                // (1176 frames), reads of 1000 return 1000, then 176, then 0.
                if (m_sector >= m_sectors)
                    break;
                // Each call moves paranoia one sector further, so reading in sequence needs no
                // seek. The data is copied because a request may end inside a sector and the next
                // Read continues there.
                const int16_t *data = cdio_paranoia_read(m_paranoia, nullptr);
                // An unreadable sector plays as silence.
                if (data)
                    std::memcpy(m_buffer, data, sizeof m_buffer);
                else
                    std::memset(m_buffer, 0, sizeof m_buffer);
                m_have = true;
                // The skip applies only to the first sector after a seek; later ones start at 0.
                m_offset = m_skip;
                m_skip = 0;
            }
            const size_t n = std::min(frames - done, size_t(kFramesPerSector - m_offset));
            // Both channels are converted, hence n * 2 values. -32768 becomes -1.0 and 32767 stays
            // just below 1.0.
            for (size_t i = 0; i < n * 2; ++i)
                out[done * 2 + i] = float(m_buffer[m_offset * 2 + i]) / 32768.0f;
            done += n;
            m_offset += int(n);
        }
        return done;
    }

    bool Seek(int64_t frame) override
    {
        // The end itself is a valid target: the next Read returns 0, and paranoia is not moved
        // beyond the track.
        if (frame < 0 || frame > Frames())
            return false;
        lsn_t sector = lsn_t(frame / kFramesPerSector);
        // Paranoia seeks by whole sectors, so the rest is skipped at the next read. Frame 1000 is
        // sector 1 with 412 frames to skip.
        m_skip = int(frame % kFramesPerSector);
        m_sector = sector;
        m_have = false;
        m_offset = 0;
        if (sector < m_sectors)
            cdio_paranoia_seek(m_paranoia, m_first + sector, SEEK_SET);
        return true;
    }

private:
    CdIo_t *m_cdio;
    cdrom_drive_t *m_cdda;
    cdrom_paranoia_t *m_paranoia;
    const lsn_t m_first, m_sectors;
    lsn_t m_sector = 0;   // 0-based sector of the track in m_buffer (or read next)
    bool m_have = false;  // m_buffer holds m_sector
    int m_offset = 0;     // frames of m_buffer given out
    int m_skip = 0;       // frames to leave out of the next sector read (a seek inside it)
    int16_t m_buffer[CDIO_CD_FRAMESIZE_RAW / 2];
};

} // namespace
} // namespace qbaudio

using namespace qbaudio;

// Needs no disc in the drive. The strings belong to the drive list and stay valid after the call.
BOOL BASS_CD_GetInfo(DWORD index, BASS_CD_INFO *info)
{
    Drive *drive = Drives::Get().Find(index);
    if (!drive)
        return Fail(BASS_ERROR_DEVICE);
    if (!info)
        return Fail(BASS_ERROR_ILLPARAM);
    info->vendor = drive->vendor.c_str();
    info->product = drive->product.c_str();
    info->rev = drive->rev.c_str();
    info->path = drive->path.c_str();
    return Ok();
}

DWORD BASS_CD_GetTracks(DWORD index)
{
    Drive *drive = Drives::Get().Find(index);
    if (!drive)
        return Fail(BASS_ERROR_DEVICE, DWORD(-1));
    // Closes the disc on every return path. A null result has already set the error code.
    Disc disc(OpenDisc(*drive));
    if (!disc)
        return DWORD(-1);
    const track_t count = cdio_get_num_tracks(disc.get());
    SetError(BASS_OK);
    return count;
}

DWORD BASS_CD_GetTrackLength(DWORD index, DWORD track)
{
    Drive *drive = Drives::Get().Find(index);
    if (!drive)
        return Fail(BASS_ERROR_DEVICE, DWORD(-1));
    Disc disc(OpenDisc(*drive));
    if (!disc)
        return DWORD(-1);
    const track_t number = TrackNumber(disc.get(), track);
    if (!number)
        return DWORD(-1);
    const unsigned sectors = cdio_get_track_sec_count(disc.get(), number);
    if (sectors == 0)
        return Fail(BASS_ERROR_CDTRACK, DWORD(-1));
    SetError(BASS_OK);
    // The length is in bytes of 16-bit stereo, whatever sample format a stream of the track uses.
    // Five minutes are 22500 sectors, or 52920000 bytes.
    return DWORD(sectors) * CDIO_CD_FRAMESIZE_RAW;
}

// Returns the track titles as a list of null-terminated strings with an empty one at the end, such
// as TITLE1=One, TITLE3=Three when track 2 has no title. The pointer holds until the next
// successful call for the same drive; a failed call leaves the earlier text alone.
const char *BASS_CD_GetID(DWORD index, DWORD id)
{
    Drive *drive = Drives::Get().Find(index);
    if (!drive)
        return Fail(BASS_ERROR_DEVICE, static_cast<const char *>(nullptr));
    if (id != BASS_CDID_TEXT) // CDDB and the rest are not offered
        return Fail(BASS_ERROR_NOTAVAIL, static_cast<const char *>(nullptr));
    Disc disc(OpenDisc(*drive));
    if (!disc)
        return nullptr;
    cdtext_t *text = cdio_get_cdtext(disc.get());
    const track_t first = cdio_get_first_track_num(disc.get());
    const track_t count = cdio_get_num_tracks(disc.get());
    std::string strings;
    if (text) {
        for (track_t t = 0; t < count; ++t) {
            const char *title = cdtext_get_const(text, CDTEXT_FIELD_TITLE, track_t(first + t));
            if (title && *title) {
                // Numbered by position from 1, even if the disc's first track has another number.
                strings += "TITLE" + std::to_string(t + 1) + "=" + title;
                strings.push_back('\0');
            }
        }
    }
    if (strings.empty())
        return Fail(BASS_ERROR_NOTAVAIL, static_cast<const char *>(nullptr));
    // The second null in a row marks the end of the list.
    strings.push_back('\0');
    std::lock_guard<std::mutex> lock(drive->mutex);
    drive->idText = std::move(strings);
    SetError(BASS_OK);
    return drive->idText.data();
}

// Until the decoder is built, the Disc guard closes the disc on failure, and each failing step
// closes the cdda handle by hand. Afterwards the decoder owns everything.
HSTREAM BASS_CD_StreamCreate(DWORD index, DWORD track, DWORD flags)
{
    Drive *drive = Drives::Get().Find(index);
    if (!drive)
        return Fail(BASS_ERROR_DEVICE, HSTREAM(0));
    Disc disc(OpenDisc(*drive));
    if (!disc)
        return 0;
    const track_t number = TrackNumber(disc.get(), track);
    if (!number)
        return 0;
    // Discs can mix data and audio tracks; a data track would play as noise.
    if (cdio_get_track_format(disc.get(), number) != TRACK_FORMAT_AUDIO)
        return Fail(BASS_ERROR_NOTAUDIO, HSTREAM(0));
    const lsn_t first = cdio_get_track_lsn(disc.get(), number);
    const lsn_t sectors = lsn_t(cdio_get_track_sec_count(disc.get(), number));
    if (first == CDIO_INVALID_LSN || sectors <= 0)
        return Fail(BASS_ERROR_CDTRACK, HSTREAM(0));
    // Borrows the disc handle, which is why the failure paths below use the close call that
    // doesn't free it.
    cdrom_drive_t *cdda = cdio_cddap_identify_cdio(disc.get(), CDDA_MESSAGE_FORGETIT, nullptr);
    if (!cdda)
        return Fail(BASS_ERROR_BUSY, HSTREAM(0));
    cdio_cddap_verbose_set(cdda, CDDA_MESSAGE_FORGETIT, CDDA_MESSAGE_FORGETIT);
    if (cdio_cddap_open(cdda) != 0) {
        cdio_cddap_close_no_free_cdio(cdda);
        return Fail(BASS_ERROR_BUSY, HSTREAM(0));
    }
    cdrom_paranoia_t *paranoia = cdio_paranoia_init(cdda);
    if (!paranoia) {
        cdio_cddap_close_no_free_cdio(cdda);
        return Fail(BASS_ERROR_MEM, HSTREAM(0));
    }
    // The full mode includes NEVERSKIP, and the exclusive or takes it out, so paranoia may give up
    // on a damaged spot rather than retry without end.
    cdio_paranoia_modeset(paranoia, PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP);
    auto decoder = std::make_unique<CdDecoder>(disc.release(), cdda, paranoia, first, sectors);
    // Only these two flags reach the node; others passed by the caller are dropped.
    auto node = std::make_shared<FileNode>(std::move(decoder), drive->path, flags & (BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT));
    return PublishStream(node);
}
