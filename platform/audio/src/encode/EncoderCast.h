// Casts: an encoder's output sent to a streaming server, with titles, meta-data and statistics.
#pragma once

#include "encode/Encoder.h"

#include <string>

namespace qbaudio {

struct CastAddress {
    enum class Kind { Icecast, Shoutcast, Shoutcast2 } kind = Kind::Shoutcast;
    std::string host;
    int port = 0;
    std::string mount; // Icecast: starts with one "/"
    unsigned sid = 1;  // Shoutcast 2 stream id
};

// "host:port/mount" (Icecast 2), "host:port,sid" (Shoutcast 2) or "host:port" (Shoutcast); false when the
// host or port is missing or the port is not a number from 1 to 65535.
bool ParseCastAddress(const std::string &text, CastAddress &address);

struct CastSettings {
    CastAddress address;
    std::string password, content, name, url, genre, desc;
    DWORD bitrate = 0;
    bool isPublic = false;
};

class CastSink : public EncoderSink {
public:
    bool IsCast() const override { return true; }
    virtual bool SetTitle(const std::string &title, const std::string &url) = 0;
    virtual bool SendMeta(DWORD type, const void *data, DWORD length) = 0;
    // The statistics text, or false.
    virtual bool GetStats(DWORD type, const std::string &password, std::string &text) = 0;
};

// Connects; on failure returns null with the error code set in `error`.
std::shared_ptr<CastSink> ConnectShoutCast(const CastSettings &settings, int &error);
std::shared_ptr<CastSink> ConnectUltravoxCast(const CastSettings &settings, int &error);

// Plain HTTP GET on loopback or any server, bounded by `timeout`; the body when the status is 200.
bool HttpGet(const std::string &url, const std::string &user, const std::string &password, long timeoutSeconds,
             std::string &body);
std::string UrlEscape(const std::string &text);

// The title that a title text means to a listener; a built-in server keeps it for its clients.
class TitleSink {
public:
    virtual ~TitleSink() = default;
    virtual void SetTitle(const std::string &title, const std::string &url) = 0;
};

} // namespace qbaudio
