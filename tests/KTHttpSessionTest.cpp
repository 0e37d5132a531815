#include "KTBase/KTHttp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>
#include <vector>

#include "KTTestBytes.h"
#include "KTTestHttpPeer.h"
#include "KTTestLoad.h"
#include "handles/handles.h"

namespace {

struct Releaser {
    void operator()(CKTHTTPSession* session) const { session->Release(); }
};
typedef std::unique_ptr<CKTHTTPSession, Releaser> Session;

Session Acquire() {
    return Session(CKTHTTPSession::Acquire());
}

/// A connection between two sessions, both polled by the test.
struct Pair {
    Pair() : Pair("127.0.0.1") {}
    explicit Pair(const char* host) : address(host) {
        listening = CKTSocket::TCPOpen(&address);
        EXPECT_EQ(CKTSocket::Listen(listening, 4), 0);
        CKTSocket::EnableBlock(listening, true);
        Connect();
    }
    ~Pair() { CKTSocket::CloseSock(listening); }
    void Connect() {
        EXPECT_EQ(client->Open("127.0.0.1", address.GetPort()), 0);
        EXPECT_EQ(server->Accept(listening), 0);
    }
    /// Moves what is on its way from one to the other until done says so.
    template <typename Done>
    static void Move(CKTHTTPSession& from, CKTHTTPSession& to, Done done) {
        while (!done()) {
            ASSERT_GE(from.Polling(0), 0);
            ASSERT_EQ(to.Polling(kKTTestLongMs), 1);
        }
    }
    CKTSocketAddress address;
    unsigned long long listening;
    Session client = Acquire();
    Session server = Acquire();
};

void PrepareRequest(CKTHTTPCommand& request, const char* method, const char* uri) {
    request.SetMethod(method);
    request.SetProtocol("http");
    request.SetURI(uri);
}

void PrepareResponse(CKTHTTPCommand& response, const std::string& body) {
    response.Reset();
    response.SetProtocol("HTTP/1.1");
    response.SetCode(200);
    response.SetContentLen(static_cast<unsigned int>(body.size()));
}

// ---- exchanges ----

/// Reads first bytes, then rest bytes at a time, whatever has arrived.
class Pieces : public CKTHTTPSession {
public:
    using CKTHTTPSession::OnRecv;
    int OnRecv(fd_set* ready, char* buffer, int size) override {
        const int count = CKTHTTPSession::OnRecv(ready, buffer, std::min(size, first));
        if (count > 0)
            first = first > count ? first - count : rest;
        return count;
    }
    int first = INT_MAX;
    int rest = INT_MAX;
};

TEST(HttpSession, ReadsEveryAnswerInAnyPieces) {
    KTTestHttpPeer peer(KTTestServeAnswer);
    Pieces* session = new Pieces;
    int number = 0;
    for (const KTTestAnswer& answer : kKTTestAnswers) {
        const std::string url = peer.Url("/" + std::to_string(number++));
        const int length = static_cast<int>(answer.text.size());
        for (int split = 0; split < length; ++split) {
            session->first = split == 0 ? 1 : split;
            session->rest = split == 0 ? 1 : INT_MAX;
            ASSERT_EQ(
                session->Commit(answer.method, url.c_str(), "sent", 0, "text/plain", kKTTestLongMs),
                0)
                << url << " at " << split;
            EXPECT_EQ(session->GetResponse()->GetCode(), answer.code);
            EXPECT_EQ(Text(*session->GetResponse()->GetContent()), answer.body);
            EXPECT_FALSE(session->IsValid());
        }
    }
    session->Release();
}

TEST(HttpSession, SurvivesAServerThatFailsAtAnyByte) {
    Session session = Acquire();
    KTTestSurvivesFaults([&](const std::string& url, unsigned int timeoutMs) {
        const int result = session->Commit("GET", url.c_str(), nullptr, 0, nullptr, timeoutMs);
        EXPECT_FALSE(session->IsValid());
        EXPECT_EQ(result == -2 && timeoutMs == kKTTestLongMs, false);
        return result != 0 ? result : session->GetResponse()->GetCode();
    });
}

TEST(HttpSession, EndsWhatTheBufferCannotHold) {
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n";
    KTTestHttpPeer peer([&](CKTSocketTCP& connection, unsigned int number) {
        KTTestHttpPeer::ReadRequest(connection);
        const std::string end = number % 2 == 0 ? "X: " : "\r\n9000\r\n";
        KTTestHttpPeer::Send(connection, head + end + std::string(40000, 'x'));
        KTTestHttpPeer::AwaitEnd(connection);
    });
    Session session = Acquire();
    for (const unsigned int timeoutMs : {50, 50, 0, 0}) {
        const int result =
            session->Commit("GET", peer.Url().c_str(), nullptr, 0, nullptr, timeoutMs);
        EXPECT_EQ(result, timeoutMs == 0 ? -1 : -2);
        EXPECT_FALSE(session->IsValid());
    }
}

TEST(HttpSession, SendsWhatTheUrlAndTheCallerSay) {
    std::string request;
    KTTestHttpPeer peer([&](CKTSocketTCP& connection, unsigned int) {
        request = KTTestHttpPeer::ReadRequest(connection);
        KTTestHttpPeer::Send(connection, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc");
        KTTestHttpPeer::AwaitEnd(connection);
    });
    Session session = Acquire();
    const std::string url = peer.Url("/a?b", "http://Aladdin:open sesame@");
    const std::string host = peer.Url("", "");
    const std::string tail =
        "Pragma: no-cache\r\nCache-Control: no-store\r\nContent-Type: a/b\r\nContent-Length: ";
    // RFC 7617, 2
    const std::string start = "POST /a?b HTTP/1.1\r\nHost: " + host +
                              "\r\nConnection: close\r\n"
                              "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n" +
                              tail;
    EXPECT_EQ(session->Commit("POST", url.c_str(), "hello", 4, "a/b", kKTTestLongMs), 0);
    EXPECT_EQ(request, start + "4\r\n\r\nhell");
    // The body of the last answer goes out as the body of the next request.
    CKTString* answer = session->GetResponse()->GetContent();
    EXPECT_EQ(session->Commit("POST", url.c_str(), answer->GetBuffer(), 0, "a/b", kKTTestLongMs),
              0);
    EXPECT_EQ(request, start + "3\r\n\r\nabc");

    CKTString both("both");
    EXPECT_EQ(session->HTTPOpen(CKTUrl()), -4);
    EXPECT_EQ(session->HTTPCommit(&both, &both, kKTTestLongMs), -1);
    EXPECT_EQ(session->HTTPOpen(CKTUrl(peer.Url("/c").c_str())), 0);
    for (int i = 0; i < 2; ++i) {  // a command can be sent again
        both = "both";
        EXPECT_EQ(session->HTTPCommit(&both, &both, kKTTestLongMs), 0);
        EXPECT_EQ(request, start + "4\r\n\r\nboth");
        EXPECT_EQ(Text(both), "abc");
    }
    session->GetRequest()->SetChunked(true);
    both = "both";
    session->HTTPCommit(&both, nullptr, 20);
    EXPECT_NE(request.find("Transfer-Encoding: chunked\r\n\r\n"), std::string::npos);
}

TEST(HttpSession, RefusesWhatItCannotDo) {
    Pair pair;
    CKTHTTPSession& client = *pair.client;
    CKTHTTPSession& server = *pair.server;
    PrepareRequest(*client.GetRequest(), "GET", "/");
    PrepareResponse(*client.GetResponse(), "");
    EXPECT_FALSE(client.IsServer());
    EXPECT_TRUE(server.IsServer());
    EXPECT_EQ(client.SendResp(nullptr), -7);
    EXPECT_EQ(client.SendRespContent(nullptr, "x", 1), -7);
    EXPECT_FALSE(client.IsSending());
    EXPECT_EQ(server.SendRequ(client.GetRequest()), -7);
    EXPECT_EQ(server.SendRequContent(client.GetRequest(), "x", 1), -7);
    EXPECT_FALSE(server.IsSending());
    EXPECT_EQ(server.SendResp(nullptr), -1);  // without a protocol
    EXPECT_EQ(server.Commit("GET", "http://h/", nullptr, 0, nullptr, 1), -7);
    EXPECT_EQ(server.HTTPCommit(nullptr, nullptr, 1), -7);
    EXPECT_EQ(server.Accept(pair.listening), -7);
    EXPECT_EQ(client.Commit("GET", "h", nullptr, 0, nullptr, 1), -4);
    EXPECT_EQ(client.Commit(nullptr, "http://h/", nullptr, 0, nullptr, 1), -4);
    EXPECT_EQ(client.Commit("PUT", "http://h/", "x", 1ull << 32, nullptr, 1), -10);
    client.Close();
    EXPECT_EQ(client.Polling(0), -7);
}

TEST(HttpSession, ARefusedConnectionEndsInPollingAndExchange) {
    unsigned short port;
    {
        Pair gone;
        port = gone.address.GetPort();
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    Session session = Acquire();
    EXPECT_EQ(session->Commit("GET", url.c_str(), nullptr, 0, nullptr, kKTTestLongMs), -1);
    EXPECT_FALSE(session->IsValid());
    if (session->Open("127.0.0.1", port) == 0) {  // not refused at once
        int result;
        while ((result = session->Polling(kKTTestLongMs)) == 1) {
        }
        EXPECT_EQ(result, -18);
    }
    EXPECT_EQ(session->Polling(0), -7);
}

TEST(HttpSession, NeverSendsCredentialsInPlainTextForASecureTarget) {
    std::vector<std::string> hellos;
    KTTestHttpPeer peer([&](CKTSocketTCP& connection, unsigned int) {
        char hello[2] = {};
        connection.Recv(hello, 2, kKTTestLongMs);
        hellos.push_back(std::string(hello, 2));
    });
    {
        Session session = Acquire();
        for (const char* scheme : {"https://", "WSS://", "https://"}) {
            const std::string url = peer.Url("/", std::string(scheme) + "user:secret@");
            EXPECT_EQ(session->Commit("GET", url.c_str(), nullptr, 0, nullptr, kKTTestLongMs), -1);
        }
        // Nor on a connection that the owner has opened without TLS.
        const std::string host = peer.Url("", "");
        const unsigned short port = std::stoi(host.substr(host.find(':') + 1));
        EXPECT_EQ(session->Open("127.0.0.1", port), 0);
        session->HTTPOpen(CKTUrl(peer.Url("/", "https://user:secret@").c_str()));
        EXPECT_EQ(session->HTTPCommit(nullptr, nullptr, kKTTestLongMs), -1);
        while (hellos.size() < 5)  // the peer's thread has ended all of them by then
            KTSleepMS(1);
    }
    const std::string handshake = "\x16\x03";  // RFC 8446, 5.1
    EXPECT_EQ(hellos[0] + hellos[1] + hellos[2] + hellos[4],
              handshake + handshake + handshake + handshake);
    EXPECT_EQ(hellos[3], std::string(2, 0));
}

// ---- 401 ----

struct LoginCase {
    const char* title;
    const char* first;   // the 401's lines
    const char* second;  // the answer to the second request
    bool full;
    int result;
    const char* wanted;  // in the second request; null: there is none
};

constexpr char kDigest[] =
    "WWW-Authenticate: Digest realm=\"testrealm@host.com\", "
    "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"\r\n";
// md5sum of its parts
constexpr char kDigestAnswer[] =
    "Authorization: Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
    "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", "
    "response=\"1949323746fe6a43ef61f9606e7febea\"\r\n";
const LoginCase kLogins[] = {
    {"digest", kDigest, "200 OK", false, 0, kDigestAnswer},
    {"wrong password", kDigest, "401 No", false, -16, kDigestAnswer},
    {"login to nothing", kDigest, "404 Not Found", false, -16, kDigestAnswer},
    {"basic", "WWW-Authenticate: Basic realm=\"r\"\r\n", "401 No", false, -16,
     "Authorization: Digest username=\"Mufasa\", realm=\"r\", nonce=\"\""},
    {"unknown scheme", "WWW-Authenticate: Negotiate\r\n", "200 OK", false, -16, nullptr},
    {"no challenge", "", "200 OK", false, -16, nullptr},
    {"other order", "WWW-Authenticate: Digest nonce=\"n\", realm=\"r\"\r\n", "200 OK", false, -16,
     nullptr},
    {"other order, full", "WWW-Authenticate: Digest nonce=\"n\", qop=\"auth\", realm=\"r\"\r\n",
     "200 OK", true, 0, "nc=00000001"},
    {"several, full",
     "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", algorithm=MD5\r\n"
     "WWW-Authenticate: Basic realm=\"r\", Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256\r\n"
     "WWW-Authenticate: Negotiate\r\n",
     "200 OK", true, 0, "SHA-256"},
    {"unknown scheme, full", "WWW-Authenticate: Negotiate\r\n", "200 OK", true, -16, nullptr},
};

/// How the server leaves the connection after its 401.
enum After { Keeps, Closes, Adds };

TEST(HttpSession, AnswersAChallengeOnceOnTheConnectionThatLasts) {
    const LoginCase* current = nullptr;
    After after = Keeps;
    std::vector<std::string> requests;
    std::atomic<unsigned int> connections{0};
    const auto challenge = [&](CKTSocketTCP& connection) {
        const std::string keep = after == Keeps ? "Connection: keep-alive\r\n" : "";
        requests = {KTTestHttpPeer::ReadRequest(connection)};
        KTTestHttpPeer::Send(connection, "HTTP/1.1 401 Unauthorized\r\n" + keep + current->first +
                                             "Content-Length: 4\r\n\r\nnope" +
                                             (after == Adds ? "rest" : ""));
    };
    KTTestHttpPeer peer([&](CKTSocketTCP& connection, unsigned int) {
        ++connections;
        if (requests.empty() || after == Keeps)
            challenge(connection);
        if (requests.size() == 1 && after != Keeps && connections == 1)
            return after == Closes ? void() : KTTestHttpPeer::AwaitEnd(connection);
        const std::string second = KTTestHttpPeer::ReadRequest(connection);
        if (second.empty())
            return;
        requests.push_back(second);
        KTTestHttpPeer::Send(connection, std::string("HTTP/1.1 ") + current->second +
                                             "\r\nContent-Length: 2\r\n\r\nok");
        KTTestHttpPeer::AwaitEnd(connection);
    });
    Session session = Acquire();
    const std::string url = peer.Url("/dir/index.html", "http://Mufasa:CircleOfLife@");
    for (const LoginCase& login : kLogins) {
        for (const After kind : {Keeps, Closes, Adds}) {
            SCOPED_TRACE(testing::Message() << login.title << " " << kind);
            current = &login;
            after = kind;
            requests.clear();
            connections = 0;
            session->SetDigestFull(login.full);
            EXPECT_EQ(session->Commit("GET", url.c_str(), nullptr, 0, nullptr, kKTTestLongMs),
                      login.result);
            EXPECT_FALSE(session->IsValid());
            ASSERT_EQ(requests.size(), login.wanted != nullptr ? 2u : 1u);
            EXPECT_EQ(connections, login.wanted != nullptr && kind != Keeps ? 2u : 1u);
            if (login.wanted != nullptr) {
                EXPECT_NE(requests[1].find(login.wanted), std::string::npos) << requests[1];
                EXPECT_EQ(Text(*session->GetResponse()->GetContent()), "ok");
            }
        }
    }
}

// ---- polling ----

TEST(HttpSession, ServesRequestsThatComeTogether) {
    Pair pair;
    CKTHTTPSession& client = *pair.client;
    CKTHTTPSession& server = *pair.server;
    CKTHTTPCommand& request = *server.GetRequest();
    CKTString body;
    PrepareRequest(*client.GetRequest(), "POST", "/1");
    client.GetRequest()->SetContentLen(4);
    EXPECT_EQ(client.SendRequ(nullptr), 0);
    EXPECT_EQ(client.SendRequContent(nullptr, "body", 0), 4);
    client.GetRequest()->SetURI("/2");
    client.GetRequest()->SetContentLen(0);
    EXPECT_EQ(client.SendRequ(nullptr), 0);
    Pair::Move(client, server, [&] { return request.GetCode() != 0; });
    EXPECT_STREQ(request.GetURI(), "/1");
    EXPECT_EQ(server.RecvRequContent(nullptr, body), 4);
    EXPECT_EQ(server.RecvRequContent(nullptr, body), 0);
    EXPECT_TRUE(request.IsCompleted());
    EXPECT_EQ(Text(body), "body");
    EXPECT_EQ(server.RecvRequ(nullptr), 0);
    request.Reset();
    EXPECT_GT(server.RecvRequ(nullptr), 0);
    EXPECT_STREQ(request.GetURI(), "/2");

    // Nothing is read while the buffer is full, and nothing spins.
    const std::string flood(100000, 'x');
    std::size_t sent = 0;
    CKTString& full = *server.GetRecvBuf();
    while (full.GetSpace() != 0) {
        const CKTString piece(flood.substr(sent, 20000).c_str());
        client.Send(&piece);
        Pair::Move(client, server, [&] { return full.GetSpace() == 0 || !client.IsSending(); });
    }
    EXPECT_EQ(server.Polling(20), 0);
    client.Close();
    EXPECT_EQ(server.Polling(20), 0);
    full.Empty(false);
    int result;
    while ((result = server.Polling(kKTTestLongMs)) == 1)
        full.Empty(false);
    EXPECT_EQ(result, -18);
    EXPECT_FALSE(server.IsValid());
    full = "left of the old connection";
    pair.Connect();
    EXPECT_TRUE(full.IsEmpty());
}

TEST(HttpSession, ReadsAnAnswerThatCameBeforeTheEnd) {
    Pair pair;
    CKTHTTPSession& client = *pair.client;
    CKTHTTPSession& server = *pair.server;
    PrepareResponse(*server.GetResponse(), "");
    EXPECT_EQ(server.SendResp(nullptr), 0);
    const CKTString bytes("the server has not read these");
    client.Send(&bytes);
    ASSERT_EQ(client.Polling(kKTTestLongMs), 1);
    while (server.IsSending())
        ASSERT_EQ(server.OnSend(nullptr) > 0, true);
    server.Close();
    client.Send(&bytes);
    while (client.GetResponse()->GetCode() == 0)
        ASSERT_EQ(client.Polling(kKTTestLongMs), 1);
    int result;
    do {
        client.Send(&bytes);
    } while ((result = client.Polling(kKTTestLongMs)) == 1);
    EXPECT_EQ(result, -18);
}

TEST(HttpSession, AThousandAliveAtOnce) {
#if defined(_WIN32)
    const unsigned int count = 100;
#else
    const unsigned int count = 1000;
#endif
    if (!HandlesAllow(count * 2 + 100))
        GTEST_SKIP() << "this machine allows too few open handles";
    CKTSocketAddress address("127.0.0.1");
    const unsigned long long listening = CKTSocket::TCPOpen(&address);
    ASSERT_EQ(CKTSocket::Listen(listening, 16), 0);
    CKTSocket::EnableBlock(listening, true);
    std::vector<Session> clients, servers;
    for (unsigned int i = 0; i < count; ++i) {
        clients.push_back(Acquire());
        servers.push_back(Acquire());
        ASSERT_EQ(clients[i]->Open("127.0.0.1", address.GetPort()), 0);
        ASSERT_EQ(servers[i]->Accept(listening), 0);
        PrepareRequest(*clients[i]->GetRequest(), "GET", ("/" + std::to_string(i)).c_str());
        EXPECT_EQ(clients[i]->SendRequ(nullptr), 0);
        ASSERT_EQ(clients[i]->Polling(kKTTestLongMs), 1);
    }
    EXPECT_GT(servers[count - 1]->GetHandle(), count == 1000 ? 1024u : 0u);
    for (unsigned int i = count; i-- != 0;) {
        CKTHTTPSession& server = *servers[i];
        while (server.GetRequest()->GetCode() == 0)
            ASSERT_EQ(server.Polling(kKTTestLongMs), 1);
        const std::string body = server.GetRequest()->GetURI();
        PrepareResponse(*server.GetResponse(), body);
        EXPECT_EQ(server.SendResp(nullptr), 0);
        EXPECT_EQ(server.SendRespContent(nullptr, body.c_str(), 0), static_cast<int>(body.size()));
        while (server.IsSending())
            ASSERT_EQ(server.Polling(kKTTestLongMs), 1);
    }
    for (unsigned int i = 0; i < count; ++i) {
        CKTString body;
        while (!clients[i]->GetResponse()->IsCompleted()) {
            ASSERT_EQ(clients[i]->Polling(kKTTestLongMs), 1);
            clients[i]->RecvRequContent(nullptr, body);
        }
        EXPECT_EQ(Text(body), "/" + std::to_string(i));
        servers[i]->Close();
        ASSERT_EQ(clients[i]->Polling(kKTTestLongMs), -18);
    }
    CKTSocket::CloseSock(listening);
}

// ---- threads ----

TEST(HttpSession, AThreadAnswersWhileAnotherPolls) {
    const unsigned int count = KTTestLoad(2000);
    Pair pair;
    CKTHTTPSession& client = *pair.client;
    CKTHTTPSession& server = *pair.server;
    std::thread poller([&] {
        int result;
        while ((result = server.Polling(1)) >= 0) {
        }
        EXPECT_EQ(result, -18);
    });
    std::thread answerer([&] {
        for (unsigned int answered = 0; answered < count;) {
            server.Lock();
            CKTHTTPCommand& request = *server.GetRequest();
            for (; request.GetCode() != 0; server.RecvRequ(nullptr), ++answered) {
                const std::string body = request.GetURI();
                PrepareResponse(*server.GetResponse(), body);
                server.SendResp(nullptr);
                server.SendRespContent(nullptr, body.c_str(), 0);
                request.Reset();
            }
            server.Unlock();
            std::this_thread::yield();
        }
    });
    for (unsigned int i = 0, sent = 0; i < count; ++i) {
        for (; sent < count && sent < i + 50; ++sent) {
            PrepareRequest(*client.GetRequest(), "GET", ("/" + std::to_string(sent)).c_str());
            ASSERT_EQ(client.SendRequ(nullptr), 0);
        }
        CKTString body;
        CKTHTTPCommand& response = *client.GetResponse();
        response.Reset();
        client.RecvResp(nullptr);
        for (client.RecvRequContent(nullptr, body); !response.IsCompleted();
             client.RecvRequContent(nullptr, body))
            ASSERT_EQ(client.Polling(kKTTestLongMs), 1);
        EXPECT_EQ(Text(body), "/" + std::to_string(i));
    }
    client.Close();
    poller.join();
    answerer.join();
}

TEST(HttpSession, AnotherThreadMayCloseItUnderTheLock) {
    for (unsigned int i = KTTestLoad(200); i != 0; --i) {
        Pair pair;
        std::atomic<bool> polls{false};
        std::thread poller([&] {
            polls = true;
            const int result = pair.server->Polling(kKTTestLongMs);
            EXPECT_TRUE(result == -18 || result == -7) << result;
        });
        while (!polls)
            std::this_thread::yield();
        pair.server->Lock();
        pair.server->Close();
        pair.server->Unlock();
        poller.join();
    }
}

TEST(HttpSession, IsDeletedByTheLastOfManyThreads) {
    for (unsigned int i = KTTestLoad(500); i != 0; --i) {
        CKTHTTPSession* session = CKTHTTPSession::Acquire();
        std::atomic<int> last{0};
        std::vector<std::thread> threads;
        for (unsigned int t = 0; t < 4; ++t) {
            session->AddRef();
            threads.emplace_back([&, t] {
                EXPECT_GT(session->AddRef(), 1);
                session->SetState(t);
                EXPECT_LT(session->GetState(), 4u);
                EXPECT_GT(session->Release(), 0);
                last += session->Release() == 0;
            });
        }
        last += session->Release() == 0;
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(last, 1);
    }
}

TEST(HttpSession, CountsItsTimeFromItsStart) {
    Session session = Acquire();
    session->TimeoutUpdate();
    EXPECT_FALSE(session->TimeoutCheck());
    session->TimeoutSet(30);
    EXPECT_FALSE(session->TimeoutCheck());
    KTSleepMS(35);
    EXPECT_TRUE(session->TimeoutCheck());
    session->TimeoutUpdate();
    EXPECT_FALSE(session->TimeoutCheck());
    session->TimeoutSet(0);
    KTSleepMS(1);
    EXPECT_FALSE(session->TimeoutCheck());
}

}  // namespace
