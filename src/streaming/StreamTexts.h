// The texts of the streaming modules that do not need a window: addresses, option lines, error and status
// texts, titles and meta-data documents, and the message box the modules show.
#pragma once

#include "streaming/StreamSettings.h"

#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <string>

struct trackMetaData;

// "server:port/mount" (Icecast 2), "server:port,mount" (Shoutcast 2), "server:port" (others); an empty
// mount is "stream"; a mount that starts with "/" keeps only its own slash.
wxString CastAddress(const streamSettings& settings);
// "-b <rate> --resample <Hz>".
wxString EncoderOptions(const wxString& rate, unsigned long sampleRate);
// Message of a failed server or cast set-up: the starter appends the code, the reconnect knows fewer codes.
wxString StartErrorText(int code);
wxString ReconnectErrorText(int code);
// Log text of an encoder notification.
wxString EncoderNotifyText(uint32_t status);
// Listener count of a statistics document: Icecast's "listeners" under the root's first child, else
// Shoutcast's "CURRENTLISTENERS" under the root; "" when the document or the element is missing.
wxString ListenerCount(const wxString& xml, bool icecast);
// The watcher's status text for each state.
wxString StatusNotConnected();
wxString StatusConnected(bool withListeners, const wxString& listeners);
wxString StatusLocal(const wxString& host, const wxString& port, int clients);
// "artist - title", or whichever is not empty.
wxString JoinTitle(const wxString& artist, const wxString& title);
wxString EscapeXml(const wxString& text);
// The Shoutcast 2 meta-data document of a track, as UTF-8 bytes.
std::string MetaDataDocument(const trackMetaData& data, const streamSettings& settings, const wxString& encoder);
// The computer's fully qualified host name, from the system's resolver (thread-safe).
wxString FullHostName();

// The stream player's first information line: the ICY meta text without "StreamTitle='", cut at the
// next apostrophe; "" for meta-data that is empty, too short or no UTF-8.
wxString IcyTitle(const char* meta);
// "44.1 kHz, 128.00 kb/s".
wxString RateLine(float hz, float kbps);

// Message boxes of the streaming modules; tests put a recorder here.
using StreamMessageBox = std::function<void(const wxString& text, const wxString& caption, long style)>;
StreamMessageBox& StreamMessageBoxHook();
void ShowStreamMessage(const wxString& text, const wxString& caption, long style);
