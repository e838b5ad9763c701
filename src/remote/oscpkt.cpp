/*
 * Reads and writes OSC packets, whose numbers are big-endian and whose fields are padded with
 * zeros to four bytes. For reading, a datagram is split recursively into bundle elements, each
 * message is decoded into its own copy of the bytes, and an argument reader then takes typed
 * values from it in order. For writing, messages gather encoded arguments, and the packet writer
 * lays them out inside bundles that must be started and ended in matching pairs. Errors are kept
 * as state, not thrown: a failed packet yields no messages when read and no data when written, so
 * callers check the result at the end.
 */
#include "oscpkt.h"

#include <cstring>
#include <limits>

namespace {

constexpr size_t kBundleHeadSize = 16; // "#bundle\0" and the time tag
const char kBundleTag[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', '\0'};

// Rounds up to the next multiple of 4 and leaves multiples alone: 5 gives 8, 8 gives 8, 0 gives 0.
size_t PaddedSize(size_t size)
{
    return (size + 3) & ~size_t(3);
}

uint32_t ReadUInt32(const char* p)
{
    // Goes through unsigned char because plain char may be signed: a byte of 0xFF would otherwise
    // widen to 0xFFFFFFFF and spoil the higher bytes.
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

int32_t ReadInt32(const char* p)
{
    const uint32_t u = ReadUInt32(p);
    int32_t value;
    // Copies the bit pattern, so FF FF FF FF reads as -1. Sizes read this way can be negative, and
    // callers have to allow for that.
    std::memcpy(&value, &u, sizeof value);
    return value;
}

uint64_t ReadUInt64(const char* p)
{
    return (uint64_t(ReadUInt32(p)) << 32) | ReadUInt32(p + 4);
}

void AppendUInt32(std::vector<char>& out, uint32_t value)
{
    out.push_back(char(value >> 24));
    out.push_back(char(value >> 16));
    out.push_back(char(value >> 8));
    out.push_back(char(value));
}

void WriteUInt32At(std::vector<char>& out, size_t offset, uint32_t value)
{
    out[offset] = char(value >> 24);
    out[offset + 1] = char(value >> 16);
    out[offset + 2] = char(value >> 8);
    out[offset + 3] = char(value);
}

void AppendOSCString(std::vector<char>& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
    // Adds the terminating zero and the padding in one step. "abc" gets one zero and takes 4
    // bytes; "abcd" gets four and takes 8, since the terminator no longer fits in the first group.
    out.resize(out.size() + PaddedSize(text.size() + 1) - text.size(), '\0');
}

// Bytes from `from` up to `to` are all zero.
bool AllZero(const char* from, const char* to)
{
    for (; from < to; ++from)
        if (*from != '\0')
            return false;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------- OSCMessage

OSCMessage& OSCMessage::Init(const std::string& address, uint64_t timeTag)
{
    // Clears what an earlier use left behind, the error included, so one object can be filled
    // again and again.
    m_typeTags.clear();
    m_arguments.clear();
    m_storage.clear();
    m_err = OSC_NO_ERROR;
    m_address = address;
    m_timeTag = timeTag;
    if (address.empty() || address[0] != '/')
        m_err = OSC_MALFORMED_ADDRESS;
    return *this;
}

OSCMessage& OSCMessage::PushString(const std::string& text)
{
    // A size that does not fit the 32-bit entry cannot be sent either.
    if (text.size() >= size_t(std::numeric_limits<int32_t>::max()) - 4) {
        SetError(OSC_MALFORMED_ARGUMENTS);
        return *this;
    }
    m_typeTags += 's';
    // The entry is an offset into the storage and a length that counts the terminating zero but
    // not the padding: "abcd" is recorded as 5 bytes while the storage grows by 8.
    m_arguments.emplace_back(uint32_t(m_storage.size()), uint32_t(text.size() + 1));
    AppendOSCString(m_storage, text);
    return *this;
}

OSCMessage& OSCMessage::PushFloat(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    m_typeTags += 'f';
    m_arguments.emplace_back(uint32_t(m_storage.size()), 4u);
    AppendUInt32(m_storage, bits);
    return *this;
}

// Needs a size that is a multiple of 4, which the packet reader checks beforehand; the padded end
// of a string then cannot lie past the end of the data. On an error the parts decoded so far stay
// in place, so look at the error before using them.
void OSCMessage::Decode(const char* data, size_t size, uint64_t timeTag)
{
    m_storage.assign(data, data + size);
    m_timeTag = timeTag;
    m_address.clear();
    m_typeTags.clear();
    m_arguments.clear();
    m_err = OSC_NO_ERROR;

    // Offsets count from the start of this copy, address and type tags included. For "/a" with one
    // float, the argument's entry is offset 8, length 4; the same message built with PushFloat has
    // offset 0.
    const char* const begin = m_storage.data();
    const char* const end = begin + size;

    // Address: an OSC string starting with "/".
    const char* zero = static_cast<const char*>(std::memchr(begin, '\0', size));
    if (!zero) {
        SetError(OSC_MALFORMED_ADDRESS);
        return;
    }
    const char* fieldEnd = begin + PaddedSize(size_t(zero - begin) + 1);
    if (!AllZero(zero, fieldEnd) || begin[0] != '/') {
        SetError(OSC_MALFORMED_ADDRESS);
        return;
    }
    m_address.assign(begin, zero);

    // Type tags: an OSC string starting with ",".
    const char* tags = fieldEnd;
    // A message that ends right after its address has no type tag string and is refused; one
    // without arguments still needs the lone ",".
    zero = tags < end ? static_cast<const char*>(std::memchr(tags, '\0', size_t(end - tags))) : nullptr;
    if (!zero) {
        SetError(OSC_MALFORMED_TYPE_TAGS);
        return;
    }
    fieldEnd = begin + PaddedSize(size_t(zero - begin) + 1);
    if (!AllZero(zero, fieldEnd) || tags[0] != ',') {
        SetError(OSC_MALFORMED_TYPE_TAGS);
        return;
    }
    m_typeTags.assign(tags + 1, zero);

    // Arguments, each checked against the end in 64-bit arithmetic.
    const char* p = fieldEnd;
    for (const char tag : m_typeTags) {
        const uint64_t left = uint64_t(end - p);
        int64_t argSize = 0;
        switch (tag) {
        // Booleans live in the tag alone, but still get an entry of length 0 below, which keeps
        // tags and arguments at the same index.
        case 'T':
        case 'F':
            argSize = 0;
            break;
        case 'i':
        case 'f':
            argSize = 4;
            break;
        case 'h':
        case 'd':
            argSize = 8;
            break;
        case 's': {
            const char* z = left ? static_cast<const char*>(std::memchr(p, '\0', left)) : nullptr;
            if (!z) {
                SetError(OSC_MALFORMED_ARGUMENTS);
                return;
            }
            argSize = int64_t(z - p) + 1;
            break;
        }
        case 'b':
            if (left < 4) {
                SetError(OSC_MALFORMED_ARGUMENTS);
                return;
            }
            // The entry covers the blob's 4-byte length as well as its data. In 64 bits a claimed
            // length of 2147483647 gives 2147483651 instead of overflowing, and then fails the
            // check against what is left.
            argSize = int64_t(4) + int64_t(ReadInt32(p));
            break;
        default:
            SetError(OSC_UNKNOWN_TYPE_TAG);
            return;
        }
        if (argSize < 0 || uint64_t(argSize) > left) {
            SetError(OSC_MALFORMED_ARGUMENTS);
            return;
        }
        // The padding has to be present and zero too: a blob of 5 bytes has size 9 here and takes
        // up 12.
        const uint64_t padded = PaddedSize(size_t(argSize));
        if (padded > left || !AllZero(p + argSize, p + padded)) {
            SetError(OSC_MALFORMED_ARGUMENTS);
            return;
        }
        m_arguments.emplace_back(uint32_t(p - begin), uint32_t(argSize));
        p += padded;
    }
    // Bytes that no tag accounts for are an error: a single 'i' followed by 8 bytes leaves 4 over.
    if (p != end)
        SetError(OSC_MALFORMED_ARGUMENTS);
}

// ---------------------------------------------------------------------------- OSCArgumentReader

OSCArgumentReader::OSCArgumentReader(const OSCMessage& message) : m_message(message), m_err(message.Error()) {}

char OSCArgumentReader::NextType() const
{
    // Both lists are checked because a message whose decoding stopped halfway has more tags than
    // arguments.
    if (m_next >= m_message.TypeTags().size() || m_next >= m_message.Arguments().size())
        return '\0';
    return m_message.TypeTags()[m_next];
}

// Checks the next argument without stepping past it; the Pop methods advance only once they accept
// it. The first error sticks, so after a failed Pop the later ones return their empty value as
// well, and a caller can pop everything and check once.
const OSCMessage::Argument* OSCArgumentReader::Next(char tag)
{
    if (m_err != OSC_NO_ERROR)
        return nullptr;
    const char next = NextType();
    if (next == '\0') {
        m_err = OSC_NO_ARGUMENT_LEFT;
        return nullptr;
    }
    if (next != tag) {
        m_err = OSC_TYPE_MISMATCH;
        return nullptr;
    }
    const OSCMessage::Argument& argument = m_message.Arguments()[m_next];
    // A message is only ever read through its own entries; guard anyway against a short storage.
    if (uint64_t(argument.first) + argument.second > m_message.Storage().size()) {
        m_err = OSC_MALFORMED_ARGUMENTS;
        return nullptr;
    }
    return &argument;
}

bool OSCArgumentReader::PopBool()
{
    const char next = NextType();
    if (m_err == OSC_NO_ERROR && (next == 'T' || next == 'F')) {
        ++m_next;
        return next == 'T';
    }
    // Called only for its error: the next tag is neither 'T' nor 'F', or an error is already set,
    // so this records a mismatch or a missing argument, or keeps the earlier error.
    Next('T');
    return false;
}

int32_t OSCArgumentReader::PopInt32()
{
    const OSCMessage::Argument* argument = Next('i');
    if (!argument || argument->second < 4)
        return 0;
    ++m_next;
    return ReadInt32(m_message.Storage().data() + argument->first);
}

float OSCArgumentReader::PopFloat()
{
    const OSCMessage::Argument* argument = Next('f');
    if (!argument || argument->second < 4)
        return 0.0f;
    ++m_next;
    const uint32_t bits = ReadUInt32(m_message.Storage().data() + argument->first);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::string OSCArgumentReader::PopString()
{
    const OSCMessage::Argument* argument = Next('s');
    if (!argument || argument->second < 1)
        return std::string();
    ++m_next;
    const char* text = m_message.Storage().data() + argument->first;
    // The entry's length includes the terminator, so the text is cut at the first zero within it.
    return std::string(text, strnlen(text, argument->second));
}

// ---------------------------------------------------------------------------- OSCPacketReader

void OSCPacketReader::Init(const void* data, size_t size)
{
    // The messages copy their bytes, so `data` is not needed after this returns. An empty packet
    // is no error; it just holds no messages.
    m_err = OSC_NO_ERROR;
    m_messages.clear();
    m_next = 0;
    if (size % 4 != 0) {
        m_err = OSC_INCOMPLETE_PACKET;
        return;
    }
    if (size == 0)
        return;
    const char* begin = static_cast<const char*>(data);
    Parse(begin, begin + size, kOSCImmediately, 0);
}

const OSCMessage* OSCPacketReader::PopMessage()
{
    // One bad element withholds the whole packet, including messages decoded before it. A returned
    // pointer is good until the next Init, which clears the list.
    if (m_err != OSC_NO_ERROR || m_next >= m_messages.size())
        return nullptr;
    return &m_messages[m_next++];
}

// Handles one element, either a message or a bundle that calls this again for its own elements. A
// message carries the time tag of the innermost bundle around it; `depth` bounds the recursion
// that nested input can cause.
void OSCPacketReader::Parse(const char* begin, const char* end, uint64_t timeTag, int depth)
{
    if (begin == end)
        return;
    const size_t size = size_t(end - begin);
    if (begin[0] != '#') {
        m_messages.emplace_back();
        OSCMessage& message = m_messages.back();
        message.Decode(begin, size, timeTag);
        if (message.Error() != OSC_NO_ERROR && m_err == OSC_NO_ERROR)
            m_err = message.Error();
        return;
    }
    // A bundle needs room for at least one element size after its head, so 16 bytes alone are
    // refused, while 20 bytes ending in a size of 0 pass as an empty bundle.
    if (size < kBundleHeadSize + 4 || std::memcmp(begin, kBundleTag, sizeof kBundleTag) != 0 ||
        depth >= kMaxBundleDepth) {
        m_err = OSC_INVALID_BUNDLE;
        return;
    }
    const uint64_t bundleTime = ReadUInt64(begin + 8);
    const char* p = begin + kBundleHeadSize;
    while (p < end && m_err == OSC_NO_ERROR) {
        if (end - p < 4) {
            m_err = OSC_INVALID_BUNDLE;
            return;
        }
        const int64_t elementSize = ReadInt32(p);
        p += 4;
        // Requiring a multiple of 4 keeps up what Decode relies on, and the comparison with the
        // bytes left keeps an element inside its bundle.
        if (elementSize < 0 || elementSize % 4 != 0 || uint64_t(elementSize) > uint64_t(end - p)) {
            m_err = OSC_INVALID_BUNDLE;
            return;
        }
        Parse(p, p + elementSize, bundleTime, depth + 1);
        p += elementSize;
    }
}

// ---------------------------------------------------------------------------- OSCPacketWriter

OSCPacketWriter& OSCPacketWriter::StartBundle(uint64_t timeTag)
{
    if (!m_bundles.empty())
        AppendUInt32(m_storage, 0); // the element size, filled in by EndBundle
    // Remembers where the bundle's head begins, just after its size field if it is nested. The
    // outermost bundle has no size field, as the datagram's own length serves.
    m_bundles.push_back(uint32_t(m_storage.size()));
    m_storage.insert(m_storage.end(), kBundleTag, kBundleTag + sizeof kBundleTag);
    AppendUInt32(m_storage, uint32_t(timeTag >> 32));
    AppendUInt32(m_storage, uint32_t(timeTag));
    return *this;
}

OSCPacketWriter& OSCPacketWriter::AddMessage(const OSCMessage& message)
{
    // Outside a bundle, a message can only be the packet's sole content.
    if (!m_storage.empty() && m_bundles.empty()) {
        SetError(OSC_MESSAGE_OUTSIDE_BUNDLE);
        return *this;
    }
    if (!message.IsOk()) {
        SetError(message.Error());
        return *this;
    }
    // Must equal the number of bytes appended below, as it is written ahead of them. The 2 stands
    // for the comma and the terminator: "/a" with one float gives 4 + 4 + 4 = 12.
    const uint64_t elementSize = PaddedSize(message.Address().size() + 1) + PaddedSize(message.TypeTags().size() + 2) +
                                 PaddedSize(message.Storage().size());
    if (elementSize > uint64_t(std::numeric_limits<int32_t>::max())) {
        SetError(OSC_INVALID_BUNDLE);
        return *this;
    }
    if (!m_bundles.empty())
        AppendUInt32(m_storage, uint32_t(elementSize));
    AppendOSCString(m_storage, message.Address());
    AppendOSCString(m_storage, "," + message.TypeTags());
    m_storage.insert(m_storage.end(), message.Storage().begin(), message.Storage().end());
    m_storage.resize(PaddedSize(m_storage.size()), '\0');
    return *this;
}

OSCPacketWriter& OSCPacketWriter::EndBundle()
{
    if (m_bundles.empty()) {
        SetError(OSC_INVALID_BUNDLE);
        return *this;
    }
    const size_t start = m_bundles.back();
    // An empty bundle gets one element of size 0, because the reader refuses a bundle that is
    // nothing but its head.
    if (m_storage.size() == start + kBundleHeadSize)
        AppendUInt32(m_storage, 0);
    // Fills in the size field reserved by StartBundle. With an inner bundle opened first in the
    // outer one, the field is at 16 and the head at 20; holding one 12-byte message, its size is
    // 16 + 4 + 12 = 32.
    if (m_bundles.size() > 1) {
        const uint64_t length = m_storage.size() - start;
        if (length > uint64_t(std::numeric_limits<int32_t>::max()))
            SetError(OSC_INVALID_BUNDLE);
        else
            WriteUInt32At(m_storage, start - 4, uint32_t(length));
    }
    m_bundles.pop_back();
    return *this;
}

// Null after an error as well as for an empty packet. End every bundle first, since an inner one's
// size stays 0 until then; further writing can move the data and leave the pointer stale.
const char* OSCPacketWriter::PacketData() const
{
    return m_err == OSC_NO_ERROR && !m_storage.empty() ? m_storage.data() : nullptr;
}

size_t OSCPacketWriter::PacketSize() const
{
    return m_err == OSC_NO_ERROR ? m_storage.size() : 0;
}
