#pragma once

// OSC 1.0 packet coding: messages, bundles and the reading of their arguments.
// Plain C++ with no toolkit dependency; every text is a narrow byte string.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Error codes shared by messages, readers and writers; only the first error counts.
enum OSCErrorCode : int {
    OSC_NO_ERROR = 0,
    OSC_MALFORMED_ADDRESS = 1,
    OSC_MALFORMED_TYPE_TAGS = 2,
    OSC_MALFORMED_ARGUMENTS = 3,
    OSC_UNKNOWN_TYPE_TAG = 4,
    OSC_TYPE_MISMATCH = 5,
    OSC_NO_ARGUMENT_LEFT = 6,
    OSC_INVALID_BUNDLE = 8,
    OSC_INCOMPLETE_PACKET = 9,
    OSC_MESSAGE_OUTSIDE_BUNDLE = 10,
};

// The time tag that means "immediately".
constexpr uint64_t kOSCImmediately = 1;

// One OSC message: built with Init and the pushes, or decoded by OSCPacketReader.
class OSCMessage {
public:
    // Offset into Storage() and size of one argument's bytes without padding.
    using Argument = std::pair<uint32_t, uint32_t>;

    OSCMessage() = default;

    OSCMessage& Init(const std::string& address, uint64_t timeTag = kOSCImmediately);
    OSCMessage& PushString(const std::string& text);
    OSCMessage& PushFloat(float value);

    uint64_t TimeTag() const { return m_timeTag; }
    const std::string& Address() const { return m_address; }
    // The type-tag characters without the leading ",".
    const std::string& TypeTags() const { return m_typeTags; }
    const std::vector<Argument>& Arguments() const { return m_arguments; }
    // Built message: the encoded arguments. Decoded message: the whole encoded message.
    const std::vector<char>& Storage() const { return m_storage; }
    int Error() const { return m_err; }
    bool IsOk() const { return m_err == OSC_NO_ERROR; }

    void ReserveStorage(size_t bytes) { m_storage.reserve(bytes); }

private:
    friend class OSCPacketReader;

    // Decodes `size` bytes (a multiple of 4) as one message.
    void Decode(const char* data, size_t size, uint64_t timeTag);
    void SetError(int code)
    {
        if (m_err == OSC_NO_ERROR)
            m_err = code;
    }

    uint64_t m_timeTag = kOSCImmediately;
    std::string m_address;
    std::string m_typeTags;
    std::vector<Argument> m_arguments;
    std::vector<char> m_storage;
    int m_err = OSC_NO_ERROR;
};

// Reads the arguments of one message front to back; the message must outlive the reader.
// A failed pop yields false, 0, 0.0 or the empty text and does not advance.
class OSCArgumentReader {
public:
    explicit OSCArgumentReader(const OSCMessage& message);

    // The type tag of the next argument, or '\0' when none is left.
    char NextType() const;
    bool PopBool();
    int32_t PopInt32();
    float PopFloat();
    std::string PopString();

    int Error() const { return m_err; }
    bool IsOk() const { return m_err == OSC_NO_ERROR; }

private:
    // The next argument when it has the tag `tag`; sets the error otherwise.
    const OSCMessage::Argument* Next(char tag);

    const OSCMessage& m_message;
    size_t m_next = 0;
    int m_err;
};

// Turns one received datagram into the flat list of its messages, bundles included.
class OSCPacketReader {
public:
    // Bundles nested deeper than this are refused as invalid.
    static constexpr int kMaxBundleDepth = 16;

    void Init(const void* data, size_t size);
    // The next message, or null when the packet had any error or all were handed out.
    const OSCMessage* PopMessage();

    int Error() const { return m_err; }
    bool IsOk() const { return m_err == OSC_NO_ERROR; }

private:
    void Parse(const char* begin, const char* end, uint64_t timeTag, int depth);

    std::vector<OSCMessage> m_messages;
    size_t m_next = 0;
    int m_err = OSC_NO_ERROR;
};

// Packs built messages into one outgoing packet: a single message, or bundles.
class OSCPacketWriter {
public:
    OSCPacketWriter& StartBundle(uint64_t timeTag = kOSCImmediately);
    OSCPacketWriter& AddMessage(const OSCMessage& message);
    OSCPacketWriter& EndBundle();

    // The packet bytes; nothing and 0 while an error is set.
    const char* PacketData() const;
    size_t PacketSize() const;

    int Error() const { return m_err; }
    bool IsOk() const { return m_err == OSC_NO_ERROR; }

private:
    void SetError(int code)
    {
        if (m_err == OSC_NO_ERROR)
            m_err = code;
    }

    std::vector<uint32_t> m_bundles; // start offsets of the open bundles
    std::vector<char> m_storage;
    int m_err = OSC_NO_ERROR;
};
