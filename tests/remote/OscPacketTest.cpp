// OSC packet coding: exact bytes of what we write, what we read back, and every way a packet
// from the network can be malformed.
#include "remote/oscpkt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Builds packets byte by byte, big-endian, with OSC padding.
class PacketBuilder {
public:
    // Adds the characters as they are, with no zero byte and no padding, so a text built with an
    // explicit length can carry zeros of its own, and a test can leave a packet unaligned or
    // unterminated.
    PacketBuilder& Raw(const std::string& text)
    {
        m_bytes.insert(m_bytes.end(), text.begin(), text.end());
        return *this;
    }
    // The caller supplies the padding: a three-byte blob is passed as 9, 8, 7, 0.
    PacketBuilder& Bytes_(std::initializer_list<unsigned char> bytes)
    {
        m_bytes.insert(m_bytes.end(), bytes);
        return *this;
    }
    // Text, its zero byte and zero bytes up to a multiple of 4.
    PacketBuilder& Str(const std::string& text)
    {
        Raw(text);
        m_bytes.push_back(0);
        // The size tested is that of the whole packet, not of the text, so the padding is right
        // only if the bytes before the text already end on a multiple of 4. "/a" gives 2 + 1 bytes
        // and one more zero, "/bb" fits exactly in 4, and "/all" needs 5 and grows to 8.
        while (m_bytes.size() % 4)
            m_bytes.push_back(0);
        return *this;
    }
    PacketBuilder& I32(int32_t value)
    {
        uint32_t u;
        // Copying the bits keeps the two's complement pattern, so -5 goes out as FF FF FF FB.
        std::memcpy(&u, &value, 4);
        return U32(u);
    }
    PacketBuilder& U32(uint32_t u)
    {
        // Shifting by 24, 16, 8 and 0 puts the highest byte first whatever the byte order of the
        // host. The counter has to be signed, since the loop ends when it reaches -8.
        for (int shift = 24; shift >= 0; shift -= 8)
            m_bytes.push_back(static_cast<unsigned char>(u >> shift));
        return *this;
    }
    // The high half goes first; the second cast drops the upper 32 bits.
    PacketBuilder& U64(uint64_t u) { return U32(uint32_t(u >> 32)).U32(uint32_t(u)); }
    PacketBuilder& F32(float value)
    {
        uint32_t u;
        std::memcpy(&u, &value, 4);
        return U32(u);
    }
    PacketBuilder& F64(double value)
    {
        uint64_t u;
        std::memcpy(&u, &value, 8);
        return U64(u);
    }
    // A bundle element: its size, then its bytes.
    PacketBuilder& Element(const Bytes& element)
    {
        // The size is written as it is and the element is not padded, so an element whose length
        // is no multiple of 4 would leave everything after it unaligned.
        I32(int32_t(element.size()));
        m_bytes.insert(m_bytes.end(), element.begin(), element.end());
        return *this;
    }
    Bytes Build() const { return m_bytes; }

private:
    Bytes m_bytes;
};

// The caller writes the comma of the tags, which lets a test leave it out. No argument bytes
// follow: the default "," makes a complete message without arguments, while ",i" makes one whose
// integer is missing.
Bytes Message(const std::string& address, const std::string& tags = ",")
{
    return PacketBuilder().Str(address).Str(tags).Build();
}

// The head takes 16 bytes, 8 for the name and 8 for the time tag, and each element adds 4 bytes to
// its own length. The result can itself be passed as an element, which is how the tests nest
// bundles.
Bytes Bundle(uint64_t timeTag, const std::vector<Bytes>& elements)
{
    PacketBuilder b;
    // The length of 8 takes in the literal's terminating zero. Without it the string would stop
    // after 7 characters and the time tag would start one byte early.
    b.Raw(std::string("#bundle", 8)).U64(timeTag);
    for (const Bytes& e : elements)
        b.Element(e);
    return b.Build();
}

Bytes WriterBytes(const OSCPacketWriter& writer)
{
    const auto* data = reinterpret_cast<const unsigned char*>(writer.PacketData());
    // A writer in error gives a null pointer, which becomes an empty vector here, so a failed
    // write shows up as a mismatch with the expected bytes.
    return data ? Bytes(data, data + writer.PacketSize()) : Bytes();
}

// Copies the messages out, because the reader is local and ends with this call.
std::vector<OSCMessage> ReadAll(const Bytes& packet, int* error = nullptr)
{
    OSCPacketReader reader;
    reader.Init(packet.data(), packet.size());
    std::vector<OSCMessage> messages;
    // A null pointer ends the loop both at the end of a packet and after an error, so tests that
    // must tell the two apart pass `error`.
    while (const OSCMessage* m = reader.PopMessage())
        messages.push_back(*m);
    if (error)
        *error = reader.Error();
    return messages;
}

} // namespace

TEST(OscMessageBuild, PushStringLayoutsAndPadding)
{
    OSCMessage m;
    m.Init("/a/b");
    m.PushString("abc");
    ASSERT_EQ(m.TypeTags(), "s");
    ASSERT_EQ(m.Arguments().size(), 1u);
    // An argument is an offset into the storage and a size. The size counts the terminating zero
    // but not the padding.
    EXPECT_EQ(m.Arguments()[0], OSCMessage::Argument(0, 4));
    EXPECT_EQ(m.Storage(), std::vector<char>({'a', 'b', 'c', '\0'}));

    // Five bytes with the zero, padded to 8: the string starts at 4, the storage grows to 12, and
    // the next argument starts there.
    m.PushString("abcd");
    EXPECT_EQ(m.TypeTags(), "ss");
    EXPECT_EQ(m.Arguments()[1], OSCMessage::Argument(4, 5));
    EXPECT_EQ(m.Storage().size(), 12u);
    EXPECT_EQ(std::string(m.Storage().data() + 4, 8), std::string("abcd\0\0\0\0", 8));

    // An empty string still has its zero byte, so it has size 1 and takes up 4 bytes.
    m.PushString("");
    EXPECT_EQ(m.Arguments()[2], OSCMessage::Argument(12, 1));
    EXPECT_EQ(m.Storage().size(), 16u);
}

TEST(OscMessageBuild, InitResetsAndChecksTheAddress)
{
    struct Case {
        const char* address;
        int err;
    } cases[] = {
        {"/ok", OSC_NO_ERROR}, {"/", OSC_NO_ERROR}, {"", OSC_MALFORMED_ADDRESS}, {"no/slash", OSC_MALFORMED_ADDRESS}};
    for (const Case& c : cases) {
        OSCMessage m;
        // Sets a time tag, a type tag and stored bytes first, so that anything the second Init
        // left behind would show.
        m.Init("/old", 77).PushFloat(1.0f);
        m.Init(c.address);
        EXPECT_EQ(m.Error(), c.err) << c.address;
        // A malformed address is kept as given; the error alone marks the message as bad.
        EXPECT_EQ(m.Address(), c.address);
        EXPECT_EQ(m.TimeTag(), kOSCImmediately);
        EXPECT_TRUE(m.TypeTags().empty());
        EXPECT_TRUE(m.Arguments().empty());
        EXPECT_TRUE(m.Storage().empty());
    }
    OSCMessage fresh;
    EXPECT_EQ(fresh.TimeTag(), kOSCImmediately);
    EXPECT_EQ(fresh.Error(), OSC_NO_ERROR);
}

TEST(OscWriterGoldenBytes, SingleMessageWithStringAndFloat)
{
    OSCMessage m;
    m.Init("/pplayer_1/led_playing").PushString("1").PushFloat(0.5f);
    OSCPacketWriter writer;
    writer.AddMessage(m);
    ASSERT_TRUE(writer.IsOk());
    // The writer adds the comma that TypeTags() leaves out. The packet has 24 + 4 + 4 + 4 = 36
    // bytes.
    EXPECT_EQ(WriterBytes(writer), PacketBuilder().Str("/pplayer_1/led_playing").Str(",sf").Str("1").F32(0.5f).Build());
}

TEST(OscWriterGoldenBytes, EmptyMessageBundleIs28Bytes)
{
    OSCMessage m;
    m.Init("/a");
    OSCPacketWriter writer;
    writer.StartBundle(1).AddMessage(m).EndBundle();
    // Spelled out by hand so that this check does not rest on PacketBuilder: 8 bytes of name, 8 of
    // time tag, 4 for the element size of 8, and the 8 bytes of the message.
    const Bytes expected = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0,   0, 0, 0,   0, 0, 0,
                            0,   1,   0,   0,   0,   8,   '/', 'a', 0, 0, ',', 0, 0, 0};
    EXPECT_EQ(WriterBytes(writer), expected);
}

TEST(OscWriterGoldenBytes, NestedBundlesCarryTheirSizes)
{
    OSCMessage a, b;
    a.Init("/a").PushFloat(-2.0f);
    b.Init("/bb").PushString("xyz");
    OSCPacketWriter writer;
    // The inner time tag has eight different bytes, so a swap of bytes or halves would show. A
    // bundle's size is not known until its elements are written: here the inner one comes to 16 +
    // 4 + 12 = 32 bytes, which the outer one has to carry as its element size.
    writer.StartBundle(1).AddMessage(a).StartBundle(0x0102030405060708ull).AddMessage(b).EndBundle().EndBundle();
    ASSERT_TRUE(writer.IsOk());

    const Bytes ma = PacketBuilder().Str("/a").Str(",f").F32(-2.0f).Build();
    const Bytes mb = PacketBuilder().Str("/bb").Str(",s").Str("xyz").Build();
    EXPECT_EQ(WriterBytes(writer), Bundle(1, {ma, Bundle(0x0102030405060708ull, {mb})}));
}

TEST(OscWriterGoldenBytes, EmptyBundleGetsAZeroSizedElement)
{
    OSCPacketWriter writer;
    writer.StartBundle(1).EndBundle();
    // The zero size brings the packet to 20 bytes, the least the reader takes for a bundle; with
    // the head alone it would be refused.
    EXPECT_EQ(WriterBytes(writer), PacketBuilder().Raw(std::string("#bundle", 8)).U64(1).U32(0).Build());
    // Read back, the empty element holds nothing.
    int err = -1;
    EXPECT_TRUE(ReadAll(WriterBytes(writer), &err).empty());
    EXPECT_EQ(err, OSC_NO_ERROR);
}

TEST(OscWriterErrors, FirstErrorSticksAndEmptiesThePacket)
{
    OSCMessage good, bad;
    good.Init("/good");
    bad.Init("bad");

    {
        OSCPacketWriter w;
        // One message without a bundle is a whole packet by itself, so it is the second one that
        // causes the error.
        w.AddMessage(good).AddMessage(good);
        EXPECT_EQ(w.Error(), OSC_MESSAGE_OUTSIDE_BUNDLE);
        EXPECT_EQ(w.PacketData(), nullptr);
        EXPECT_EQ(w.PacketSize(), 0u);
    }
    {
        OSCPacketWriter w;
        // The writer takes over the error of the message, and neither the good message nor the
        // closing of the bundle clears it.
        w.StartBundle().AddMessage(bad).AddMessage(good).EndBundle();
        EXPECT_EQ(w.Error(), OSC_MALFORMED_ADDRESS);
        EXPECT_EQ(w.PacketSize(), 0u);
    }
    {
        OSCPacketWriter w;
        w.EndBundle();
        EXPECT_EQ(w.Error(), OSC_INVALID_BUNDLE);
        // This message would give OSC_MALFORMED_ADDRESS on a fresh writer, but the first error
        // stays.
        w.StartBundle().AddMessage(bad);
        EXPECT_EQ(w.Error(), OSC_INVALID_BUNDLE);
    }
}

TEST(OscReader, EveryArgumentTypeOfTheWireFormat)
{
    const Bytes packet = PacketBuilder()
                             .Str("/all")
                             .Str(",ihfdsbTF")
                             .I32(-5)
                             .U64(0x1122334455667788ull)
                             .F32(1.5f)
                             .F64(2.25)
                             .Str("text")
                             .I32(3)
                             .Bytes_({9, 8, 7, 0})
                             .Build();
    int err = -1;
    const auto messages = ReadAll(packet, &err);
    ASSERT_EQ(err, OSC_NO_ERROR);
    ASSERT_EQ(messages.size(), 1u);
    const OSCMessage& m = messages[0];
    EXPECT_EQ(m.Address(), "/all");
    EXPECT_EQ(m.TypeTags(), "ihfdsbTF");
    EXPECT_EQ(m.TimeTag(), kOSCImmediately);
    // Offsets count from the message's first byte; a string's size has its zero, a blob's its count.
    const std::vector<OSCMessage::Argument> expected = {{20, 4}, {24, 8}, {32, 4}, {36, 8},
                                                        {44, 5}, {52, 7}, {60, 0}, {60, 0}};
    EXPECT_EQ(m.Arguments(), expected);
    // A message read from a packet keeps all its bytes, address and tags included, which is why
    // the offsets above start at 20 and not at 0.
    EXPECT_EQ(m.Storage().size(), packet.size());

    OSCArgumentReader r(m);
    EXPECT_EQ(r.NextType(), 'i');
    EXPECT_EQ(r.PopInt32(), -5);
    EXPECT_EQ(r.NextType(), 'h');
    // No pop reads 64-bit values, doubles or blobs: the reader stops there.
    EXPECT_EQ(r.PopFloat(), 0.0f);
    EXPECT_EQ(r.Error(), OSC_TYPE_MISMATCH);
    // After an error the pops return zero values and the reader does not move on, so the next type
    // is still 'h'.
    EXPECT_EQ(r.PopInt32(), 0);
    EXPECT_EQ(r.NextType(), 'h');
}

TEST(OscReader, ArgumentReaderPopsAndErrors)
{
    OSCMessage m;
    m.Init("/x").PushFloat(0.25f).PushString("hello");
    const Bytes packet = [&] {
        OSCPacketWriter w;
        w.AddMessage(m);
        return WriterBytes(w);
    }();
    const auto messages = ReadAll(packet);
    ASSERT_EQ(messages.size(), 1u);

    // The built message stores its arguments alone and the received one its whole packet, so the
    // same pops must work with both kinds of offset. The cast gives both pointers one type, which
    // the list needs.
    for (const OSCMessage* message : {static_cast<const OSCMessage*>(&m), &messages[0]}) {
        OSCArgumentReader r(*message);
        EXPECT_EQ(r.PopString(), "");
        EXPECT_EQ(r.Error(), OSC_TYPE_MISMATCH);
        // A second reader is needed because the mismatch has stopped the first one.
        OSCArgumentReader ok(*message);
        EXPECT_EQ(ok.PopFloat(), 0.25f);
        EXPECT_EQ(ok.PopString(), "hello");
        EXPECT_TRUE(ok.IsOk());
        EXPECT_EQ(ok.NextType(), '\0');
        EXPECT_FALSE(ok.PopBool());
        // Taking the last argument is no error; the pop after it is.
        EXPECT_EQ(ok.Error(), OSC_NO_ARGUMENT_LEFT);
    }

    // The value of a boolean is the tag itself, so this packet ends after its 8 bytes of address
    // and tags.
    const auto tf = ReadAll(PacketBuilder().Str("/b").Str(",TF").Build());
    ASSERT_EQ(tf.size(), 1u);
    OSCArgumentReader r(tf[0]);
    EXPECT_TRUE(r.PopBool());
    EXPECT_FALSE(r.PopBool());
    EXPECT_TRUE(r.IsOk());

    OSCMessage broken;
    broken.Init("nope").PushFloat(1.0f);
    // The reader starts with the error of its message, even though a float was pushed after the
    // bad address.
    OSCArgumentReader fromBroken(broken);
    EXPECT_EQ(fromBroken.Error(), OSC_MALFORMED_ADDRESS);
    EXPECT_EQ(fromBroken.PopFloat(), 0.0f);
}

TEST(OscReader, RoundTripOfBuiltMessagesThroughBundles)
{
    std::vector<OSCMessage> sent(3);
    sent[0].Init("/pplayer_1/labelActiveSongLabel").PushString("Song \xC3\xA4 title");
    sent[1].Init("/jplayer_1/trigger/2/5").PushFloat(1.0f);
    // The empty string stands before a float, so a wrong count of its 4 bytes would shift the
    // values after it.
    sent[2].Init("/m").PushString("").PushFloat(-0.0f).PushString("abcd");

    OSCPacketWriter writer;
    writer.StartBundle(1);
    for (const OSCMessage& m : sent)
        writer.AddMessage(m);
    writer.EndBundle();
    int err = -1;
    const auto received = ReadAll(WriterBytes(writer), &err);
    ASSERT_EQ(err, OSC_NO_ERROR);
    ASSERT_EQ(received.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(received[i].Address(), sent[i].Address());
        EXPECT_EQ(received[i].TypeTags(), sent[i].TypeTags());
        // Both readers move on together, one pop each per tag. The else branch takes any tag but
        // 's' for a float, so a message with another type needs a branch of its own.
        OSCArgumentReader a(sent[i]), b(received[i]);
        for (char tag : sent[i].TypeTags()) {
            if (tag == 's')
                EXPECT_EQ(b.PopString(), a.PopString());
            else
                EXPECT_EQ(b.PopFloat(), a.PopFloat());
        }
        EXPECT_TRUE(b.IsOk());
        EXPECT_EQ(b.NextType(), '\0');
    }
}

TEST(OscReader, NestedBundlesComeOutDepthFirstWithInnermostTimeTag)
{
    const Bytes packet =
        Bundle(5, {Message("/one"), Bundle(6, {Message("/two"), Bundle(7, {Message("/three")})}), Message("/four")});
    const auto messages = ReadAll(packet);
    ASSERT_EQ(messages.size(), 4u);
    const char* addresses[] = {"/one", "/two", "/three", "/four"};
    // "/four" comes after the inner bundles have closed and has the outer tag 5 again, not the 7
    // read last.
    const uint64_t tags[] = {5, 6, 7, 5};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(messages[i].Address(), addresses[i]);
        EXPECT_EQ(messages[i].TimeTag(), tags[i]);
    }
}

TEST(OscReader, NestingDepthIsCapped)
{
    // The depth counts the bundles around the message; 0 would give the bare message.
    auto nested = [](int depth) {
        Bytes packet = Message("/deep");
        for (int i = 0; i < depth; ++i)
            packet = Bundle(1, {packet});
        return packet;
    };
    int err = -1;
    EXPECT_EQ(ReadAll(nested(OSCPacketReader::kMaxBundleDepth), &err).size(), 1u);
    EXPECT_EQ(err, OSC_NO_ERROR);
    // One level too many costs the whole packet, not just the innermost message.
    EXPECT_TRUE(ReadAll(nested(OSCPacketReader::kMaxBundleDepth + 1), &err).empty());
    EXPECT_EQ(err, OSC_INVALID_BUNDLE);
}

TEST(OscReader, MalformedPacketsYieldNoMessage)
{
    struct Case {
        const char* name;
        Bytes packet;
        int err;
    };
    // Complete but for the 4 bytes its tag calls for, so it serves as the case of a missing
    // integer; the next one has them.
    const Bytes good = Message("/good", ",i");
    const Bytes goodWithInt = PacketBuilder().Str("/good").Str(",i").I32(1).Build();
    // The count 0x7fffffff would overflow a 32-bit int if it were rounded up to a multiple of 4,
    // while the size 0x7ffffffc is such a multiple and so tests the range and not the alignment.
    // "#bundlx" with its zero is as long as the real name, so the rest of that packet is well
    // formed. In the last case a good message stands before the bad one and must not come out
    // either, so the reader has to check the whole packet before it hands out the first message.
    const Case cases[] = {
        {"length not a multiple of 4", PacketBuilder().Str("/a").Str(",").Raw("x").Build(), OSC_INCOMPLETE_PACKET},
        {"address without slash", Message("a"), OSC_MALFORMED_ADDRESS},
        {"address without terminator", PacketBuilder().Raw("/abc").Build(), OSC_MALFORMED_ADDRESS},
        {"address padding not zero", PacketBuilder().Raw(std::string("/a\0x", 4)).Str(",").Build(),
         OSC_MALFORMED_ADDRESS},
        {"no type tags", PacketBuilder().Str("/a").Build(), OSC_MALFORMED_TYPE_TAGS},
        {"type tags without comma", Message("/a", "i"), OSC_MALFORMED_TYPE_TAGS},
        {"type tags without terminator", PacketBuilder().Str("/a").Raw(",iii").Build(), OSC_MALFORMED_TYPE_TAGS},
        {"unknown type tag", Message("/a", ",x"), OSC_UNKNOWN_TYPE_TAG},
        {"integer missing", good, OSC_MALFORMED_ARGUMENTS},
        {"64-bit value cut short", PacketBuilder().Str("/a").Str(",h").I32(1).Build(), OSC_MALFORMED_ARGUMENTS},
        {"string without terminator", PacketBuilder().Str("/a").Str(",s").Raw("abcd").Build(), OSC_MALFORMED_ARGUMENTS},
        {"string padding not zero", PacketBuilder().Str("/a").Str(",s").Raw(std::string("ab\0x", 4)).Build(),
         OSC_MALFORMED_ARGUMENTS},
        {"blob count missing", Message("/a", ",b"), OSC_MALFORMED_ARGUMENTS},
        {"blob count negative", PacketBuilder().Str("/a").Str(",b").I32(-4).Build(), OSC_MALFORMED_ARGUMENTS},
        {"blob count at int maximum", PacketBuilder().Str("/a").Str(",b").I32(0x7fffffff).Build(),
         OSC_MALFORMED_ARGUMENTS},
        {"blob beyond the end", PacketBuilder().Str("/a").Str(",b").I32(8).U32(0).Build(), OSC_MALFORMED_ARGUMENTS},
        {"bytes after the arguments", PacketBuilder().Str("/a").Str(",").U32(0).Build(), OSC_MALFORMED_ARGUMENTS},
        {"bundle shorter than 20 bytes", PacketBuilder().Raw(std::string("#bundle", 8)).U64(1).Build(),
         OSC_INVALID_BUNDLE},
        {"hash but not a bundle", PacketBuilder().Str("#bundlx").U64(1).Element(goodWithInt).Build(),
         OSC_INVALID_BUNDLE},
        {"element size not a multiple of 4",
         PacketBuilder().Raw(std::string("#bundle", 8)).U64(1).I32(6).Raw(std::string(8, '\0')).Build(),
         OSC_INVALID_BUNDLE},
        {"element size negative", PacketBuilder().Raw(std::string("#bundle", 8)).U64(1).I32(-8).U64(0).Build(),
         OSC_INVALID_BUNDLE},
        {"element beyond the end", PacketBuilder().Raw(std::string("#bundle", 8)).U64(1).I32(64).U64(0).Build(),
         OSC_INVALID_BUNDLE},
        {"element size at int maximum", PacketBuilder().Raw(std::string("#bundle", 8)).U64(1).I32(0x7ffffffc).Build(),
         OSC_INVALID_BUNDLE},
        {"one bad element spoils the bundle", Bundle(1, {goodWithInt, Message("/a", ",x"), goodWithInt}),
         OSC_UNKNOWN_TYPE_TAG},
    };
    for (const Case& c : cases) {
        int err = -1;
        // The name is added to the output because the checks share one line for all the cases.
        EXPECT_TRUE(ReadAll(c.packet, &err).empty()) << c.name;
        EXPECT_EQ(err, c.err) << c.name;
    }
}

TEST(OscReader, EmptyDatagramIsNoMessageAndNoError)
{
    OSCPacketReader reader;
    // A null pointer is accepted together with size 0, and the null that PopMessage returns then
    // means the end, not a failure.
    reader.Init(nullptr, 0);
    EXPECT_EQ(reader.Error(), OSC_NO_ERROR);
    EXPECT_EQ(reader.PopMessage(), nullptr);
}
