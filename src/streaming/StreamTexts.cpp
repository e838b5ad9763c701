/*
 * Turns settings, error codes, server answers and track data into the strings that the streaming
 * code passes on or shows to the user. The functions keep nothing between calls, apart from the
 * replaceable message box, which lives in one static hook. Start and reconnect errors share a
 * single table, and a flag decides which codes it names. Text from a server or from the resolver
 * may be missing or malformed; the functions that read it then answer with an empty string or a
 * simpler value.
 */
#include "streaming/StreamTexts.h"

#include "bassenc.h"
#include "tracks/TrackMetaData.h"

#include <wx/intl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/sstream.h>
#include <wx/xml/xml.h>

#include <netdb.h>
#include <unistd.h>

wxString CastAddress(const streamSettings& settings)
{
    // With server "radio", port "8000" and mount "live" this gives "radio:8000/live" for Icecast 2
    // and "radio:8000,live" for Shoutcast 2. Other types end up with the bare server and port,
    // whatever the mount holds.
    wxString address = settings.server + ":" + settings.port;
    const wxString mount = settings.mount.empty() ? wxString("stream") : settings.mount;
    if (settings.type == "icecast2")
        address += mount.StartsWith("/") ? mount : "/" + mount;
    else if (settings.type == "shoutcast2")
        address += "," + mount;
    return address;
}

wxString EncoderOptions(const wxString& rate, unsigned long sampleRate)
{
    return "-b " + rate + wxString::Format(" --resample %lu", sampleRate);
}

namespace {

// A code that the starter alone names leaves the switch by `break` when `starter` is false, and so
// ends at the unknown-error text like a code missing from the table. A timeout, for example, is
// named at the start but is an unknown error on a reconnect.
wxString TableText(int code, bool starter)
{
    switch (code) {
    case BASS_ERROR_MEM:
        if (starter)
            return _("There is insufficient memory");
        break;
    case BASS_ERROR_FILEOPEN:
        return _("Could not connect to the server");
    case BASS_ERROR_HANDLE:
        if (starter)
            return _("Encode handle not valid");
        break;
    case BASS_ERROR_ALREADY:
        return _("There is already a cast set on the channel");
    case BASS_ERROR_ILLPARAM:
        return _("Server address or port not correctly set");
    case BASS_ERROR_TIMEOUT:
        if (starter)
            return _("Server connection timed out");
        break;
    case BASS_ERROR_BUSY:
        if (starter)
            return _("The selected port is in use");
        break;
    case BASS_ERROR_CAST_DENIED:
        return _("The provided password is not valid");
    default:
        break;
    }
    return _("An unknown error occured");
}

} // namespace

wxString StartErrorText(int code)
{
    return TableText(code, true) + ". " + wxString::Format("%d", code);
}

wxString ReconnectErrorText(int code)
{
    return TableText(code, false) + ".";
}

wxString EncoderNotifyText(uint32_t status)
{
    wxString text;
    switch (status) {
    case BASS_ENCODE_NOTIFY_ENCODER:
        text = "The encoder died.";
        break;
    case BASS_ENCODE_NOTIFY_CAST:
        text = "Cast server connection died.";
        break;
    case BASS_ENCODE_NOTIFY_CAST_TIMEOUT:
        text = "Cast data sending timeout. The connection is not dead at this point; it may just be a temporary problem.";
        break;
    case BASS_ENCODE_NOTIFY_QUEUE_FULL:
        text = "The queue length has reached its limit (or out of memory) and data has been dropped.";
        break;
    case BASS_ENCODE_NOTIFY_FREE:
        text = "The encoder has been freed.";
        break;
    default:
        text = "Unknown error.\n";
        break;
    }
    return wxString(_("Error with encoder")) + " " + text;
}

wxString ListenerCount(const wxString& xml, bool icecast)
{
    // Quiet: a malformed answer is an empty count, not a log line.
    wxLogNull quiet;
    wxStringInputStream in(xml);
    wxXmlDocument doc;
    if (xml.empty() || !doc.Load(in, "UTF-8") || !doc.GetRoot())
        return wxString();
    const wxXmlNode* parent = doc.GetRoot();
    // Icecast's count sits one level deeper, so the search moves down to the root's first element.
    // White space between tags can appear as text nodes, which is why the first child is not taken
    // blindly.
    if (icecast) {
        parent = parent->GetChildren();
        while (parent && parent->GetType() != wxXML_ELEMENT_NODE)
            parent = parent->GetNext();
        if (!parent)
            return wxString();
    }
    const wxString name = icecast ? "listeners" : "CURRENTLISTENERS";
    for (const wxXmlNode* child = parent->GetChildren(); child; child = child->GetNext())
        if (child->GetType() == wxXML_ELEMENT_NODE && child->GetName() == name)
            return child->GetNodeContent();
    return wxString();
}

wxString StatusNotConnected()
{
    return wxString(_("Service is running")) + "\n" + _("but currently not connected") + ".\n" +
           _("Trying to reconnect") + ".";
}

wxString StatusConnected(bool withListeners, const wxString& listeners)
{
    wxString status = wxString(_("Service is running")) + "\n" + _("and currently connected") + ".";
    // `withListeners` alone decides: an empty count still gets its line.
    if (withListeners)
        status += "\n" + wxString(_("Listeners")) + ": " + listeners;
    return status;
}

wxString StatusLocal(const wxString& host, const wxString& port, int clients)
{
    return wxString::Format(_("Local server running at http://%s:%s with %d clients connected"), host, port, clients);
}

wxString JoinTitle(const wxString& artist, const wxString& title)
{
    wxString text = artist;
    if (!artist.empty() && !title.empty())
        text += " - ";
    return text + title;
}

wxString EscapeXml(const wxString& text)
{
    wxString out = text;
    // The ampersand has to go first. Replaced later, it would also hit the entities just written,
    // and "<" would end as "&amp;lt;".
    out.Replace("&", "&amp;");
    out.Replace("<", "&lt;");
    out.Replace(">", "&gt;");
    out.Replace("\"", "&quot;");
    out.Replace("'", "&apos;");
    return out;
}

std::string MetaDataDocument(const trackMetaData& data, const streamSettings& settings, const wxString& encoder)
{
    const wxString doc = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><metadata><TIT2>" + EscapeXml(data.title) +
                         "</TIT2><TPE1>" + EscapeXml(data.artist) + "</TPE1><TALB>" + EscapeXml(data.album) +
                         "</TALB><TENC>" + EscapeXml(encoder) + "</TENC><TRSN>" + EscapeXml(settings.name) +
                         "</TRSN><WORS>" + EscapeXml(settings.url) + "</WORS></metadata>";
    // The named buffer keeps the bytes alive while they are copied, and its length counts bytes,
    // not characters.
    const wxScopedCharBuffer utf8 = doc.utf8_str();
    return std::string(utf8.data(), utf8.length());
}

wxString FullHostName()
{
    // The array starts zeroed and its last byte is held back from gethostname, so a name cut to
    // fit still ends in a null byte.
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) != 0)
        return wxString();
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    // This plain name stays the answer when the lookup fails or brings no canonical name.
    wxString name = wxString::FromUTF8(host);
    if (getaddrinfo(host, nullptr, &hints, &found) == 0) {
        // The resolver puts the canonical name in the first entry, so the list is not walked. It
        // is copied before the list is freed.
        if (found && found->ai_canonname)
            name = wxString::FromUTF8(found->ai_canonname);
        freeaddrinfo(found);
    }
    return name;
}

wxString IcyTitle(const char* meta)
{
    if (!meta)
        return wxString();
    const wxString text = wxString::FromUTF8(meta);
    // Invalid UTF-8 converts to an empty string and leaves here too. The 13 characters of the
    // prefix are counted, not compared.
    if (text.length() <= 13)
        return wxString();
    const wxString rest = text.Mid(13);
    const int quote = rest.Find('\'');
    return quote == wxNOT_FOUND ? rest : rest.Left(size_t(quote));
}

wxString RateLine(float hz, float kbps)
{
    return wxString::Format("%.1f kHz, %.2f kb/s", hz / 1000.0f, kbps);
}

StreamMessageBox& StreamMessageBoxHook()
{
    static StreamMessageBox hook;
    return hook;
}

void ShowStreamMessage(const wxString& text, const wxString& caption, long style)
{
    // An empty hook means the real message box; calling an empty std::function would throw.
    if (StreamMessageBoxHook())
        StreamMessageBoxHook()(text, caption, style);
    else
        wxMessageBox(text, caption, style, nullptr);
}
