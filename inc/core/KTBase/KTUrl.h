// URLs, and the parser that cuts a message head into lines.
#ifndef KTBASE_KTURL_H
#define KTBASE_KTURL_H

#include "KTBase/KTDefs.h"
#include "KTBase/KTObject.h"
#include "KTBase/KTString.h"

/// URL of any scheme: "scheme://user:password@host:port/path".
/// Owns its texts; the accessors lend them until the next change, null where a part is absent.
/// A text that the object itself has lent may be passed back in. Belongs to one thread at a time.
///
/// What deployed devices have stored reads the same for ever, so these stay as they are:
/// - The first "@" that is not half of an "@@" ends the credentials, even when it stands in the
///   path, unless "/authen=" comes before it.
/// - An IPv6 host is cut at the right place only with its port: "[::1]:80". "[::1]" alone is split
///   at its first ":".
/// - SetUser takes the password as it is. One that holds "@" gives a full URL that reads back
///   differently.
class KTBASE_API CKTUrl : public IKTBaseOBJ {
public:
    CKTUrl();
    CKTUrl(const char* text);
    CKTUrl(const CKTUrl& other);  ///< Empty without memory, as the assignment.
    ~CKTUrl() override;

    int operator=(const char* text);  ///< Setup
    CKTUrl& operator=(const CKTUrl& other);

    /// Leading blanks (space, tab) are skipped; a missing path is "/"; a missing port is the
    /// scheme's: http and ws 80, https and wss 443, rtsp... 554, rtmp... 1935, nubo... 34567, any
    /// other 0. Of the port's digits the low 16 bits count; none, or more than 32 bits, is missing.
    /// Returns 0; -4 without "://", scheme or host and without memory: the object is then empty.
    int Setup(const char* text);
    void Reset();

    /// Rebuild the URL texts from the parts. 0; -1 without scheme or host; -6 without memory.
    int UpdateURLFull();
    int UpdateURL();

    /// Replaces the credentials; null and "" remove one. Both password texts become password.
    /// Returns 0; -7 when the URL is empty; -6 without memory: nothing has changed.
    int SetUser(const char* user, const char* password);
    /// 1 when both are those of the URL, else 0. Case-sensitive; null and "" equal an absent one.
    int CheckUser(const char* user, const char* password) const;
    /// Replaces host and port; an IPv6 address comes in brackets. Port 0 is written out like any.
    /// Returns 0; -7 when the URL is empty; -4 without ip; -6 without memory: nothing has changed.
    int SetHost(const char* ip, unsigned short port);

    /// 1 when the full URLs are equal, case included, else 0. Null, "" and an empty URL are equal.
    int operator==(const char* urlFull) const;
    int operator==(const CKTUrl& other) const;

    /// Whether a ":" stands in text before any "/".
    static bool IsAbsolute(const char* text);
    /// Puts the full text of url into out, with other credentials when user is not empty. The texts
    /// may lie in out. False when url does not read or memory is out.
    static bool BuildURL(CKTString& out, const char* url, const char* user, const char* password);

    bool IsEmpty() const;             ///< Whether the last Setup failed, or there was none.
    const char* GetURLFull() const;   ///< with credentials
    const char* GetURL() const;       ///< without credentials
    const char* GetProtocol() const;  ///< the scheme, as written
    const char* GetHost() const;      ///< host, or host:port, as written
    const char* GetIP() const;        ///< host without the port
    const char* GetPath() const;      ///< from the "/" behind the host on, query included
    const char* GetUsername() const;
    const char* GetPassword1() const;  ///< as written: "@@" stands for "@"
    const char* GetPassword() const;   ///< with "@"
    unsigned short GetPort() const;

private:
    bool Parse(const char* text);
    bool TakeCredentials(const char* begin, const char* end);
    bool TakeHost(const char* begin, const char* end);
    void Swap(CKTUrl& other);

    static char* CKTUrl::*const s_texts[9];  // all of the following

    char* m_urlFull = nullptr;
    char* m_url = nullptr;
    char* m_protocol = nullptr;
    char* m_host = nullptr;
    char* m_ip = nullptr;
    char* m_path = nullptr;
    char* m_username = nullptr;
    char* m_password1 = nullptr;
    char* m_password = nullptr;
    unsigned short m_port = 0;
};

/// Target of a request line: scheme://host:port/path, without credentials. Stricter than CKTUrl: a
/// path is demanded. Ownership and threads are as there.
class KTBASE_API CKTHTTPUrl : public IKTBaseOBJ {
public:
    CKTHTTPUrl();
    CKTHTTPUrl(const char* text);
    CKTHTTPUrl(const CKTHTTPUrl& other);  ///< Empty without memory, as the assignment.
    ~CKTHTTPUrl() override;

    /// Prints all fields through KTPrintf.
    virtual void Dump();

    int operator=(const char* text);  ///< Parse
    CKTHTTPUrl& operator=(const CKTHTTPUrl& other);

    /// Reads from the first non-blank of text to the next blank (space, tab). The path ends at any
    /// white space. A port that does not begin with a digit stays part of the host, and a host of
    /// several ":", such as an IPv6 one, is not split.
    /// Returns 0; -1 without "://", host or path and without memory: the object is then empty.
    int Parse(const char* text);
    void Reset();

    /// Case-insensitive (ASCII), 1 or 0. A null on either side is unequal, to null too.
    int operator==(const char* url) const;
    int operator==(const CKTHTTPUrl& other) const;
    int operator!=(const char* url) const;

    bool IsEmpty() const;
    const char* GetURL() const;
    const char* GetProtocol() const;  ///< "HTTP/1.1" or "RTSP/1.0"; null for another scheme
    const char* GetHost() const;      ///< host, or host:port, as written
    const char* GetPath() const;      ///< from the "/" behind the host on
    const char* GetIP() const;        ///< host without the port
    unsigned short GetPort() const;   ///< http 80, rtsp 554, another scheme 0 when not written

private:
    bool Read(const char* text);
    bool TakeHost(const char* begin, const char* end);
    void Swap(CKTHTTPUrl& other);

    static char* CKTHTTPUrl::*const s_texts[5];  // all of the following

    char* m_url = nullptr;
    char* m_protocol = nullptr;
    char* m_host = nullptr;
    char* m_path = nullptr;
    char* m_ip = nullptr;
    unsigned short m_port = 0;
};

/// Finds the end of a message head and hands out its lines.
/// Borrows the text from Setup to the last ParseNext. Belongs to one thread at a time.
class KTBASE_API CHTTPParser : public IKTBaseOBJ {
public:
    CHTTPParser();
    CHTTPParser(const CHTTPParser&) = delete;
    CHTTPParser& operator=(const CHTTPParser&) = delete;
    ~CHTTPParser() override;

    /// Looks for the blank line (CR LF CR LF) in length bytes of text; 0: up to the NUL.
    /// Returns the bytes of the head with its blank line; 0 while the head is not complete: what
    /// an earlier Setup found then stays. A head is below 2 GiB.
    virtual int Setup(const char* text, unsigned int length);
    /// Back to before the first line; with all also forgets the text.
    virtual void Reset(bool all);

    /// Next line of the head without CR, LF and leading spaces (tabs stay); empty lines are passed
    /// over. Valid until the next call. Null at the end; also without memory, when the next call
    /// tries the same line again.
    const char* ParseNext();
    const char* GetLine() const;  ///< The line that ParseNext gave last, or null.

private:
    const char* m_text;
    unsigned int m_headLength;  // without the blank line
    const char* m_cursor;       // behind the current line; null before the first
    CKTString m_line;
};

#endif
