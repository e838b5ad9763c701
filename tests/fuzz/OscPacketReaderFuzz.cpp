// libFuzzer target: any datagram given to the OSC packet reader. Besides crashes and sanitizer
// reports it checks that what the reader hands out is consistent and survives a rewrite.
#include "remote/oscpkt.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void CheckMessage(const OSCMessage& m)
{
    Check(m.IsOk());
    Check(!m.Address().empty() && m.Address()[0] == '/');
    Check(m.Arguments().size() == m.TypeTags().size());
    Check(m.Storage().size() % 4 == 0);
    for (const OSCMessage::Argument& a : m.Arguments())
        Check(uint64_t(a.first) + a.second <= m.Storage().size());

    // Rebuild messages the program itself could send (strings and floats) and read them back.
    OSCMessage rebuilt;
    rebuilt.Init(m.Address(), m.TimeTag());
    OSCArgumentReader reader(m);
    std::vector<uint32_t> floats;
    std::vector<std::string> texts;
    for (char tag : m.TypeTags()) {
        if (tag == 's') {
            texts.push_back(reader.PopString());
            rebuilt.PushString(texts.back());
        } else if (tag == 'f') {
            const float value = reader.PopFloat();
            uint32_t bits;
            std::memcpy(&bits, &value, 4);
            floats.push_back(bits);
            rebuilt.PushFloat(value);
        } else if (tag == 'i') {
            reader.PopInt32();
        } else if (tag == 'T' || tag == 'F') {
            reader.PopBool();
        } else {
            return; // 'h', 'd', 'b' have no pop and no push
        }
        Check(reader.IsOk());
    }
    if (rebuilt.TypeTags() != m.TypeTags())
        return;
    OSCPacketWriter writer;
    writer.StartBundle(m.TimeTag()).AddMessage(rebuilt).EndBundle();
    Check(writer.IsOk());
    OSCPacketReader again;
    again.Init(writer.PacketData(), writer.PacketSize());
    const OSCMessage* back = again.PopMessage();
    Check(back && again.PopMessage() == nullptr);
    Check(back->Address() == m.Address() && back->TypeTags() == m.TypeTags() && back->TimeTag() == m.TimeTag());
    OSCArgumentReader backReader(*back);
    size_t f = 0, t = 0;
    for (char tag : m.TypeTags()) {
        if (tag == 's') {
            Check(backReader.PopString() == texts[t++]);
        } else {
            const float value = backReader.PopFloat();
            uint32_t bits;
            std::memcpy(&bits, &value, 4);
            Check(bits == floats[f++]);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OSCPacketReader reader;
    reader.Init(data, size);
    size_t count = 0;
    while (const OSCMessage* m = reader.PopMessage()) {
        CheckMessage(*m);
        ++count;
    }
    // A packet with any error yields nothing.
    Check(reader.IsOk() || count == 0);
    return 0;
}
