#include <KTBase/KTUrl.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "KTHeap.h"

namespace {

// Parts in a row; a missing one is "-".
std::string Join(std::initializer_list<const char*> texts, unsigned int port) {
    std::string all;
    for (const char* text : texts)
        all += std::string(text != nullptr ? text : "-") + ' ';
    return all + std::to_string(port);
}

std::string Parts(const CKTUrl& u) {
    return Join({u.GetURLFull(), u.GetProtocol(), u.GetUsername(), u.GetPassword1(),
                 u.GetPassword(), u.GetHost(), u.GetIP(), u.GetPath()},
                u.GetPort());
}

std::string Parts(const CKTHTTPUrl& u) {
    return Join({u.GetURL(), u.GetProtocol(), u.GetHost(), u.GetPath(), u.GetIP()}, u.GetPort());
}

const char* const kNoUrl = "- - - - - - - - 0";
const char* const kNoTarget = "- - - - - 0";

TEST(Url, SplitsAndRebuilds) {
    const char* const rows[][2] = {
        {" \thttp://h", "http://h/ http - - - h h / 80"},
        {"rtsp://me:a@@b@@@c:85/x?y",
         "rtsp://me:a@@b@@@c:85/x?y rtsp me a@@b@@ a@b@ c:85 c /x?y 85"},
        {"wss://u:@h/", "wss://u@h/ wss u - - h h / 443"},
        {"x://:p:q@h", "x://:p:q@h/ x - p:q p:q h h / 0"},
        {"WS://@h/", "WS://h/ WS - - - h h / 80"},
        {"http://h/authen=u@d", "http://h/authen=u@d http - - - h h /authen=u@d 80"},
        {"http://h/a@b", "http://h/a@b/ http h/a - - b b / 80"},
        {"RTMPx://[f::1]:9/", "RTMPx://[f::1]:9/ RTMPx - - - [f::1]:9 [f::1] / 9"},
        {"nubo2://[::1]/", "nubo2://[::1]/ nubo2 - - - [::1] [ / 34567"},
        {"https://h:65536", "https://h:65536/ https - - - h:65536 h / 443"},
        {"https://h:65537", "https://h:65537/ https - - - h:65537 h / 1"},
        {"rtmp://h:4294967297", "rtmp://h:4294967297/ rtmp - - - h:4294967297 h / 1935"},
        {"RtspU://h:+8", "RtspU://h:+8/ RtspU - - - h:+8 h / 554"},
        {"httpx://h", "httpx://h/ httpx - - - h h / 0"},
    };
    for (const auto& [text, parts] : rows) {
        CKTUrl url("http://old:old@old:1/old");
        EXPECT_EQ(url.Setup(text), 0) << text;
        EXPECT_EQ(Parts(url), parts);
    }
    for (const char* bad : {"", " \t", "h/p", "://h", "http://", "http:///p", "http://u:p@/p"}) {
        CKTUrl url("http://old:old@old:1/old");
        EXPECT_EQ(url.Setup(bad), -4) << bad;
        EXPECT_EQ(Parts(url), kNoUrl);
    }
}

TEST(Url, ChangesPartsAndTakesItsOwnTexts) {
    CKTUrl url("http://u:a@@b@h/p");
    EXPECT_EQ(url.CheckUser("u", "a@b"), 1);
    EXPECT_EQ(url.CheckUser("U", "a@b") + url.CheckUser("u", "a@@b") + url.CheckUser("u", ""), 0);
    EXPECT_EQ(url.SetUser(url.GetPath(), url.GetUsername()), 0);
    EXPECT_EQ(url.SetHost(url.GetPath(), 0), 0);
    EXPECT_EQ(Parts(url), "http:///p:u@/p:0/p http /p u u /p:0 /p /p 0");
    EXPECT_EQ(url.SetHost("[::1]", 8080), 0);
    EXPECT_EQ(url.SetUser("v", "x@y"), 0);
    EXPECT_EQ(Parts(url), "http://v:x@y@[::1]:8080/p http v x@y x@y [::1]:8080 [::1] /p 8080");
    EXPECT_STREQ(url.GetURL(), "http://[::1]:8080/p");
    EXPECT_EQ(url.SetUser(nullptr, ""), 0);
    EXPECT_EQ(url == "http://[::1]:8080/p", 1);
    EXPECT_EQ(url == "HTTP://[::1]:8080/p", 0);
    const CKTUrl copy(url);
    EXPECT_EQ(url.Setup(url.GetPath()), -4);
    EXPECT_EQ(url == "", 1);
    EXPECT_EQ(url.SetUser("u", "p") * 10 + url.SetHost("h", 1), -77);
    url = copy;
    EXPECT_EQ(Parts(url), Parts(copy));
    CKTString out("http://h");
    EXPECT_TRUE(CKTUrl::BuildURL(out, out.GetBuffer(), out.GetBuffer(), nullptr));
    EXPECT_STREQ(out.GetBuffer(), "http://http://h@h/");
    EXPECT_FALSE(CKTUrl::BuildURL(out, "h", "u", "p"));
    EXPECT_TRUE(CKTUrl::IsAbsolute("a:/"));
    EXPECT_FALSE(CKTUrl::IsAbsolute("/a:") || CKTUrl::IsAbsolute("a") || CKTUrl::IsAbsolute(""));
}

TEST(Url, IsNeverHalfFilledOrHalfChangedWhenMemoryRunsOut) {
    int result = 0;
    for (unsigned int nth = 1, done = 0; done < 3; result == 0 ? nth = 1, ++done : ++nth) {
        CKTUrl url("http://u:p@h/p");
        const std::string before = Parts(url);
        KTHeapFailAt(nth);
        result = done == 0   ? url.Setup("http://v:q@h:1/q")
                 : done == 1 ? url.SetUser("v", "q")
                             : url.SetHost("i", 1);
        KTHeapFailAt(0);
        ASSERT_TRUE(result == 0 || result == (done == 0 ? -4 : -6)) << result;
        EXPECT_TRUE(result == 0 || Parts(url) == (done == 0 ? kNoUrl : before)) << nth;
    }
}

TEST(HttpUrl, DemandsAPathAndComparesWithoutCase) {
    const char* const rows[][2] = {
        {" HTTP://h/p?q x", "HTTP://h/p?q HTTP/1.1 h /p?q h 80"},
        {"rtsp://h:65545/\r\n", "rtsp://h:65545/\r\n RTSP/1.0 h:65545 / h 9"},
        {"x://[::1]:80/", "x://[::1]:80/ - [::1]:80 / [::1]:80 0"},
        {"http://h:x/", "http://h:x/ HTTP/1.1 h:x / h:x 80"},
        {" ", kNoTarget},
        {"http://h", kNoTarget},
        {"http:///p", kNoTarget}};
    for (const auto& [text, parts] : rows) {
        CKTHTTPUrl url("http://old:1/old");
        EXPECT_EQ(url.Parse(text), parts == kNoTarget ? -1 : 0) << text;
        EXPECT_EQ(Parts(url), parts);
    }
    CKTHTTPUrl url("http://h/Ab"), none;
    EXPECT_EQ(url == "HTTP://H/aB", 1);
    EXPECT_EQ((url != "http://h/A") + (none != none.GetURL()) + (none == none), 2);
}

TEST(Urls, CutAndBrokenTextsEndInAStatedCode) {
    const std::string good = " rtsp://user:p@@w@[fe80::1]:8554/authen=x@y/live?a=b://c HTTP/1.1";
    std::mt19937 random(7);
    for (std::size_t i = 0; i < 20 * (good.size() + 1); ++i) {
        std::string text = good.substr(0, i / 20);
        if (i % 20 != 0 && !text.empty())
            text[random() % text.size()] = "@:/][\t9\xff"[random() % 8];
        // Nothing lies behind it, so the address sanitizer sees any read past its end.
        const std::vector<char> exact(text.c_str(), text.c_str() + text.size() + 1);
        CKTUrl url("http://old");
        const int code = url.Setup(exact.data());
        ASSERT_EQ(code, Parts(url) == kNoUrl ? -4 : 0) << text;
        ASSERT_TRUE(url.IsEmpty() || url.GetPath()[0] == '/') << text;
        CKTHTTPUrl target("http://old/");
        const int targetCode = target.Parse(exact.data());
        ASSERT_EQ(targetCode, Parts(target) == kNoTarget ? -1 : 0) << text;
        ASSERT_TRUE(target.IsEmpty() || target.GetPath()[0] == '/') << text;
    }
}

TEST(HttpParser, FindsOnlyACompleteHeadAndKeepsTheLastOne) {
    const std::string text = "GET / HTTP/1.1\r\n  a: 1\r\n\tb\r\r \nc \r\n\r\nbody";
    const unsigned int head = static_cast<unsigned int>(text.size()) - 4;
    CHTTPParser parser;
    EXPECT_EQ(parser.ParseNext(), nullptr);
    EXPECT_EQ(parser.Setup("old\r\n\r\n", 0), 7);
    EXPECT_EQ(parser.Setup(nullptr, 9) + parser.Setup("", 0) + parser.Setup("", 9), 0);
    for (unsigned int length = 1; length < head; ++length) {
        const std::vector<char> exact(text.begin(), text.begin() + length);
        ASSERT_EQ(parser.Setup(exact.data(), length), 0) << length;
    }
    EXPECT_STREQ(parser.ParseNext(), "old");
    EXPECT_EQ(parser.Setup(text.c_str(), 0), static_cast<int>(head));
    for (int round = 0; round < 2; ++round, parser.Reset(false)) {
        for (const char* line : {"GET / HTTP/1.1", "a: 1", "\tb", "c "})
            EXPECT_STREQ(parser.ParseNext(), line);
        EXPECT_STREQ(parser.GetLine(), "c ");
        EXPECT_EQ(parser.ParseNext(), nullptr);
    }
    EXPECT_EQ(parser.Setup("\r\n\r\n", 4), 4);
    EXPECT_EQ(parser.ParseNext(), nullptr);
}

}  // namespace
