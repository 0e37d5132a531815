#include "KTBase/KTHttp.h"

#include <gtest/gtest.h>

#include <deque>

#include "KTTestBytes.h"
#include "KTTestHttpPeer.h"
#include "KTTestLoad.h"
#include "handles/handles.h"

namespace {

struct Listener {
    Listener() : address("127.0.0.1") {
        handle = CKTSocket::TCPOpen(&address);
        CKTSocket::Listen(handle, 16);
        CKTSocket::EnableBlock(handle, true);
    }
    ~Listener() { CKTSocket::CloseSock(handle); }
    CKTSocketAddress address;
    unsigned long long handle;
};

/// A session that its scope ends.
struct StackSession : KTTestPieces<CKTHTTPSession> {
    int Get(const std::string& url, unsigned int timeoutMs = kKTTestLongMs) {
        const int result = Commit("GET", url.c_str(), nullptr, 0, nullptr, timeoutMs);
        EXPECT_FALSE(IsValid());
        return result;
    }
    std::string Body() { return Text(*GetResponse()->GetContent()); }
};

/// A client's and a server's session with a connection between them.
struct Pair {
    explicit Pair(const Listener& listener) { Connect(listener); }
    void Connect(const Listener& listener) {
        ASSERT_EQ(client.Open("127.0.0.1", listener.address.GetPort()), 0);
        ASSERT_EQ(server.Accept(listener.handle), 0);
    }
    void Request(const std::string& uri) {
        client.GetRequest()->SetMethod("GET");
        client.GetRequest()->SetProtocol("http");
        client.GetRequest()->SetURI(uri.c_str());
        EXPECT_EQ(client.SendRequ(nullptr), 0);
    }
    /// Answers the request that the server holds with its URI.
    void Respond() {
        const std::string body = server.GetRequest()->GetURI();
        CKTHTTPCommand& response = *server.GetResponse();
        response.Reset();
        response.SetProtocol("HTTP/1.1");
        response.SetCode(200);
        response.SetContentLen(static_cast<unsigned int>(body.size()));
        EXPECT_EQ(server.SendResp(nullptr), 0);
        EXPECT_EQ(server.SendRespContent(nullptr, body.c_str(), 0), static_cast<int>(body.size()));
        server.GetRequest()->Reset();
    }
    std::string TakeAnswer() {
        CKTString body;
        client.GetResponse()->Reset();
        client.RecvResp(nullptr);
        client.RecvRequContent(nullptr, body);
        while (!client.GetResponse()->IsCompleted() && client.Polling(kKTTestLongMs) == 1)
            client.RecvRequContent(nullptr, body);
        return Text(body);
    }
    StackSession client, server;
};

// ---- exchanges ----

TEST(HttpSession, ReadsEveryAnswerInAnyPieces) {
    StackSession client;
    KTTestReadsInPieces(client, [&](const char* method, const std::string& url, std::string& body) {
        EXPECT_EQ(client.Commit(method, url.c_str(), "sent", 0, "text/plain", kKTTestLongMs), 0);
        body = client.Body();
        return client.GetResponse()->GetCode();
    });
}

TEST(HttpSession, SurvivesAServerThatFailsAtAnyByte) {
    StackSession client;
    KTTestSurvivesFaults([&](const std::string& url, unsigned int timeoutMs) {
        const int result = client.Get(url, timeoutMs);
        EXPECT_TRUE(result == 0 || result == (timeoutMs == kKTTestLongMs ? -1 : -2)) << result;
        return result == 0 ? client.GetResponse()->GetCode() : result;
    });
}

TEST(HttpSession, EndsWhatTheBufferCannotHoldUntilItIsLarger) {
    for (const char* end : {"X: ", "\r\n9000\r\n"}) {
        KTTestHttpPeer peer([&](KTTestHttpPeer& peer) {
            peer.Answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" +
                        (end + std::string(40000, 'x')));
            peer.AwaitEnd();
        });
        StackSession client;
        EXPECT_EQ(client.Get(peer.Url("/"), 50), -2);
        EXPECT_EQ(client.Get(peer.Url("/"), 0), -1);
    }
    KTTestHttpPeer peer([](KTTestHttpPeer& peer) {
        peer.Answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9000\r\n" +
                    std::string(0x9000, 'x') + "\r\n0\r\n\r\n");
        peer.AwaitEnd();
    });
    StackSession client;
    client.GetRecvBuf()->AllocBuffer(0x10000);
    EXPECT_EQ(client.Get(peer.Url("/")), 0);
    EXPECT_EQ(client.Body(), std::string(0x9000, 'x'));
}

TEST(HttpSession, SendsWhatTheUrlAndTheCallerSay) {
    KTTestHttpPeer peer([&](KTTestHttpPeer& peer) {
        peer.Answer("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc");
        peer.AwaitEnd();
    });
    StackSession client;
    CKTString both;
    const std::string url = peer.Url("/a?b", "http://Aladdin:open sesame@");
    const auto commit = [&](const char* body, unsigned int length) {
        EXPECT_EQ(client.Commit("POST", url.c_str(), body, length, "a/b", kKTTestLongMs), 0);
    };
    EXPECT_EQ(client.HTTPCommit(nullptr, nullptr, kKTTestLongMs), -1);  // to nowhere
    EXPECT_EQ(client.HTTPOpen(CKTUrl()), -4);
    commit("hello", 4);
    commit(client.GetResponse()->GetContent()->GetBuffer(), 0);
    EXPECT_EQ(client.HTTPOpen(CKTUrl(peer.Url("/c").c_str())), 0);
    for (int i = 0; i < 2; ++i) {  // a command can be sent again
        both = "both";
        EXPECT_EQ(client.HTTPCommit(&both, &both, kKTTestLongMs), 0);
        EXPECT_EQ(Text(both), "abc");
    }
    client.GetRequest()->SetChunked(true);
    EXPECT_EQ(client.HTTPCommit(&both, nullptr, kKTTestLongMs), 0);
    const std::vector<std::string> requests = peer.Requests();
    const std::string head = "POST /a?b HTTP/1.1\r\nHost: " + peer.Url("", "") +
                             "\r\nConnection: close\r\n"
                             "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"  // RFC 7617, 2
                             "Pragma: no-cache\r\nCache-Control: no-store\r\nContent-Type: a/b\r\n";
    EXPECT_EQ(requests[0], head + "Content-Length: 4\r\n\r\nhell");
    EXPECT_EQ(requests[1], head + "Content-Length: 3\r\n\r\nabc");
    EXPECT_EQ(requests[2], head + "Content-Length: 4\r\n\r\nboth");
    EXPECT_EQ(requests[3], requests[2]);
    EXPECT_EQ(requests[4], head + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n");
}

TEST(HttpSession, NeverSendsCredentialsInPlainTextForASecureTarget) {
    std::atomic<int> hellos{0};
    KTTestHttpPeer peer([&](KTTestHttpPeer& peer) {
        char hello[2] = {};
        // None where the client leaves a connection that its owner has opened without TLS.
        if (peer.connection.Recv(hello, 2, kKTTestLongMs) == 2) {
            EXPECT_EQ(std::string(hello, 2), "\x16\x03");  // RFC 8446, 5.1
            ++hellos;
        }
    });
    StackSession client;
    for (const char* scheme : {"https://", "WSS://", "https://"}) {
        EXPECT_EQ(client.Get(peer.Url("/", std::string(scheme) + "user:secret@")), -1);
        EXPECT_EQ(client.Open("127.0.0.1", peer.address.GetPort()), 0);
    }
    client.Close();
    EXPECT_EQ(hellos, 3);
}

// ---- 401 ----

constexpr char kDigest[] =
    "WWW-Authenticate: Digest realm=\"testrealm@host.com\", "
    "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"\r\n";
// By md5sum.
constexpr char kDigestAnswer[] =
    "Authorization: Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
    "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", "
    "response=\"1949323746fe6a43ef61f9606e7febea\"\r\n";
constexpr char kUnordered[] =
    "WWW-Authenticate: Digest nonce=\"n\", qop=\"auth\", realm=\"r\", algorithm=SHA-256\r\n"
    "WWW-Authenticate: Negotiate\r\n";

const struct {
    const char* challenge;
    const char* second;  // status of the second answer
    bool full;
    int result;
    const char* wanted;  // in the second request; null: there is none
} kLogins[] = {
    {kDigest, "200 OK", false, 0, kDigestAnswer},
    {kDigest, "200 OK", true, 0, "username=\"Mufasa\""},
    {kDigest, "401 No", false, -16, kDigestAnswer},
    {kDigest, "404 Not Found", false, -16, kDigestAnswer},
    {"WWW-Authenticate: Basic realm=\"r\"\r\n", "401 No", false, -16,
     "Authorization: Digest username=\"Mufasa\", realm=\"r\", nonce=\"\""},
    {"", "200 OK", false, -16, nullptr},
    {"WWW-Authenticate: Negotiate\r\n", "200 OK", true, -16, nullptr},
    {kUnordered, "200 OK", false, -16, nullptr},
    {kUnordered, "200 OK", true, 0, "nc=00000001"},
};

TEST(HttpSession, AnswersAChallengeOnceOnAConnectionThatLasts) {
    enum { Keeps, Closes, Adds };  // what the server does with the connection after its 401
    for (const auto& login : kLogins) {
        for (const int after : {Keeps, Closes, Adds}) {
            SCOPED_TRACE(testing::Message() << login.challenge << login.second << after);
            const std::string first = std::string("HTTP/1.1 401 Unauthorized\r\n") +
                                      (after == Keeps ? "Connection: keep-alive\r\n" : "") +
                                      login.challenge + "Content-Length: 2\r\n\r\nno" +
                                      (after == Adds ? "HTTP/1.1 200 OK\r\n\r\n" : "");
            const std::string second =
                std::string("HTTP/1.1 ") + login.second + "\r\nContent-Length: 2\r\n\r\nok";
            KTTestHttpPeer peer([&](KTTestHttpPeer& peer) {
                peer.Answer(peer.number == 1 ? first : second);
                if (peer.number == 1 && after == Keeps)
                    peer.Answer(second);
                if (peer.number != 1 || after != Closes)
                    peer.AwaitEnd();
            });
            StackSession client;
            client.SetDigestFull(login.full);
            EXPECT_EQ(client.Get(peer.Url("/dir/index.html", "http://Mufasa:CircleOfLife@")),
                      login.result);
            const std::vector<std::string> requests = peer.Requests();
            ASSERT_EQ(requests.size(), login.wanted != nullptr ? 2u : 1u);
            EXPECT_EQ(peer.number, after == Keeps ? 1u : requests.size());
            if (login.wanted != nullptr) {
                EXPECT_NE(requests[1].find(login.wanted), std::string::npos) << requests[1];
                EXPECT_EQ(client.Body(), "ok");
            }
        }
    }
}

// ---- polling ----

TEST(HttpSession, RefusesTheOtherSidesPart) {
    const Listener listener;
    Pair pair(listener);
    pair.Request("/");
    pair.client.GetSendBuf()->Empty(false);
    EXPECT_FALSE(pair.client.IsServer());
    EXPECT_TRUE(pair.server.IsServer());
    EXPECT_EQ(pair.client.SendResp(pair.client.GetRequest()), -7);
    EXPECT_EQ(pair.client.SendRespContent(nullptr, "x", 1), -7);
    EXPECT_EQ(pair.server.SendRequ(pair.client.GetRequest()), -7);
    EXPECT_EQ(pair.server.SendRequContent(nullptr, "x", 1), -7);
    EXPECT_EQ(pair.server.SendResp(nullptr), -1);  // without a protocol
    EXPECT_FALSE(pair.client.IsSending() || pair.server.IsSending());
    EXPECT_EQ(pair.server.Commit("GET", "http://h/", nullptr, 0, nullptr, 1), -7);
    EXPECT_EQ(pair.server.HTTPCommit(nullptr, nullptr, 1), -7);
    EXPECT_EQ(pair.client.Commit("GET", "h", nullptr, 0, nullptr, 1), -4);
    EXPECT_EQ(pair.client.Commit(nullptr, "http://h/", nullptr, 0, nullptr, 1), -4);
    EXPECT_EQ(pair.client.Commit("PUT", "http://h/", "x", 1ull << 32, nullptr, 1), -10);
}

TEST(HttpSession, AServerReadsRequestsInAnyPiecesAndSurvivesTheirEnd) {
    const std::string request =
        "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n1\r\nd\r\n0\r\n";
    const Listener listener;
    StackSession server;
    for (unsigned int split = 0; split < request.size(); ++split) {
        int result;
        for (const std::string& sent : {request.substr(0, split), request}) {
            CKTSocketTCP client;
            CKTString body;
            ASSERT_EQ(client.Open("127.0.0.1", listener.address.GetPort()), 0);
            ASSERT_EQ(server.Accept(listener.handle), 0);
            client.Send(sent.data(), static_cast<int>(sent.size()), kKTTestLongMs);
            client.Close();
            server.GetRequest()->Reset();
            server.first = split == 0 ? 1 : split;
            server.rest = split == 0 ? 1 : 100000;
            while ((result = server.Polling(kKTTestLongMs)) == 1)
                server.RecvRequContent(nullptr, body);
            EXPECT_EQ(result, -18);
            EXPECT_FALSE(server.IsValid());
            const bool whole = sent == request;
            EXPECT_EQ(server.GetRequest()->IsCompleted(), whole) << split;
            EXPECT_EQ(Text(body) == "abcd", whole || split >= 62) << split;
        }
    }
}

TEST(HttpSession, ARefusedConnectionEndsInPollingAndExchange) {
    const unsigned short port = Listener().address.GetPort();
    StackSession client;
    EXPECT_EQ(client.Get("http://127.0.0.1:" + std::to_string(port) + "/"), -1);
    if (client.Open("127.0.0.1", port) == 0) {  // not refused at once
        EXPECT_EQ(client.Polling(kKTTestLongMs), -18);
    }
    EXPECT_EQ(client.Polling(0), -7);
}

TEST(HttpSession, ReadsNothingWhileItsBufferIsFull) {
    const Listener listener;
    Pair pair(listener);
    CKTString& full = *pair.server.GetRecvBuf();
    const CKTString flood(std::string(50000, 'x').c_str());
    pair.client.Send(&flood);
    while (full.GetSpace() != 0) {
        ASSERT_GE(pair.client.Polling(0), 0);
        ASSERT_EQ(pair.server.Polling(kKTTestLongMs), 1);
    }
    EXPECT_EQ(pair.server.Polling(20), 0);
    EXPECT_EQ(pair.server.Send("unread", 6, kKTTestLongMs), 6);
    pair.client.Close();  // with bytes unread, which resets
    EXPECT_EQ(pair.server.Polling(20), 0);
    // What cannot be sent any more ends it, for nobody reads the end.
    pair.server.GetResponse()->SetProtocol("HTTP/1.1");
    int result;
    do {
        pair.server.SendResp(nullptr);
    } while ((result = pair.server.Polling(kKTTestLongMs)) == 1);
    EXPECT_EQ(result, -18);
    EXPECT_EQ(full.GetSpace(), 0u);
    pair.Connect(listener);
    EXPECT_TRUE(full.IsEmpty());
}

TEST(HttpSession, ReadsAnAnswerThatCameBeforeItFailedToSend) {
    struct Failing : StackSession {
        using CKTHTTPSession::OnSend;
        int OnSend(fd_set*) override {
            server.Send(answer, 19, kKTTestLongMs);
            return -1;
        }
        const char* answer = "HTTP/1.1 200 OK\r\n\r\n";
        CKTSocketTCP server;
    } client;
    const Listener listener;
    ASSERT_EQ(client.Open("127.0.0.1", listener.address.GetPort()), 0);
    ASSERT_EQ(client.server.Accept(listener.handle), 0);
    *client.GetSendBuf() << "request";
    EXPECT_EQ(client.Polling(kKTTestLongMs), 1);
    EXPECT_EQ(client.GetResponse()->GetCode(), 200);
    client.answer = nullptr;
    EXPECT_EQ(client.Polling(kKTTestLongMs), -18);
}

TEST(HttpSession, AThousandAliveAtOnce) {
    const unsigned int allowed = HandlesAllow(2100);
    const Listener listener;
    std::deque<Pair> pairs;
    while (pairs.size() < allowed / 2 - 50)
        pairs.emplace_back(listener);
    if (allowed == 2100) {
        EXPECT_GT(pairs.back().server.GetHandle(), 1024u);
    }
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        pairs[i].Request("/" + std::to_string(i));
        ASSERT_EQ(pairs[i].client.Polling(kKTTestLongMs), 1);
    }
    for (std::size_t i = pairs.size(); i-- != 0;) {
        while (pairs[i].server.GetRequest()->GetCode() == 0)
            ASSERT_EQ(pairs[i].server.Polling(kKTTestLongMs), 1);
        pairs[i].Respond();
        while (pairs[i].server.IsSending())
            ASSERT_EQ(pairs[i].server.Polling(kKTTestLongMs), 1);
    }
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        EXPECT_EQ(pairs[i].TakeAnswer(), "/" + std::to_string(i));
        pairs[i].server.Close();
        EXPECT_EQ(pairs[i].client.Polling(kKTTestLongMs), -18);
    }
}

// ---- threads ----

TEST(HttpSession, AThreadAnswersWhileAnotherPolls) {
    const unsigned int count = KTTestLoad(2000);
    const Listener listener;
    Pair pair(listener);
    std::thread poller([&] {
        int result;
        while ((result = pair.server.Polling(1)) >= 0) {
        }
        EXPECT_EQ(result, -18);
    });
    std::thread answerer([&] {
        for (unsigned int answered = 0; answered < count; std::this_thread::yield()) {
            pair.server.Lock();
            for (; pair.server.GetRequest()->GetCode() != 0; ++answered) {
                pair.Respond();
                pair.server.RecvRequ(nullptr);
            }
            pair.server.Unlock();
        }
    });
    for (unsigned int i = 0, sent = 0; i < count; ++i) {
        for (; sent < count && sent < i + 50; ++sent)
            pair.Request("/" + std::to_string(sent));
        EXPECT_EQ(pair.TakeAnswer(), "/" + std::to_string(i));
    }
    pair.client.Close();
    poller.join();
    answerer.join();
}

TEST(HttpSession, AnotherThreadMayCloseItUnderTheLock) {
    const Listener listener;
    for (unsigned int i = KTTestLoad(200); i != 0; --i) {
        Pair pair(listener);
        std::atomic<bool> polls{false};
        std::thread poller([&] {
            polls = true;
            const int result = pair.server.Polling(kKTTestLongMs);
            EXPECT_TRUE(result == -18 || result == -7) << result;
        });
        while (!polls)
            std::this_thread::yield();
        pair.server.Lock();
        pair.server.Close();
        pair.server.Unlock();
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
                session->SetState(t);
                EXPECT_LT(session->GetState(), 4u);
                last += session->Release() == 0;
            });
        }
        last += session->Release() == 0;
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(last, 1);
    }
}

}  // namespace
