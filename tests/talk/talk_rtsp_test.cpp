// orvo-talk's RTSP client pieces: MD5 against RFC 1321, Digest and Basic answers against RFC 2617
// and RFC 4648, the challenge parser, the URL, and the reader of what a server sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "digest_auth.h"
#include "md5.h"
#include "rtsp_message.h"

namespace orvo::talktool {
namespace {

TEST(Md5, Rfc1321TestSuite)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &[text, digest] : cases)
        EXPECT_EQ(Md5::Hex(text), digest) << "'" << text << "'";
}

TEST(Md5, PiecewiseUpdatesEqualOneUpdateAcrossBlockEdges)
{
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += static_cast<char>('a' + i % 26);
    for (size_t cut : {1u, 55u, 56u, 63u, 64u, 65u, 127u, 128u, 200u}) {
        Md5 md5;
        md5.Update(text.data(), cut);
        md5.Update(text.data() + cut, text.size() - cut);
        uint8_t digest[16];
        md5.Finish(digest);
        char hex[33];
        for (int i = 0; i < 16; ++i)
            std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
        EXPECT_EQ(std::string(hex), Md5::Hex(text)) << "cut at " << cut;
    }
}

TEST(Base64, Rfc4648Vectors)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(Base64(in), out);
}

AuthChallenge Rfc2617Challenge(bool qop)
{
    AuthChallenge c;
    c.scheme = AuthChallenge::Scheme::kDigest;
    c.realm = "testrealm@host.com";
    c.nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
    c.opaque = "5ccc069c403ebaf9f0171e9517f40e41";
    c.qopAuth = qop;
    return c;
}

TEST(DigestAuth, Rfc2617WorkedExampleWithQop)
{
    std::string value = AuthorizationValue(Rfc2617Challenge(true), {"Mufasa", "Circle Of Life"}, "GET",
                                           "/dir/index.html", 1, "0a4f113b");
    EXPECT_EQ(value, "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
                     "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", "
                     "response=\"6629fae49393a05397450978507c4ef1\", qop=auth, nc=00000001, "
                     "cnonce=\"0a4f113b\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
}

TEST(DigestAuth, WithoutQopTheResponseLeavesOutCountAndClientNonce)
{
    // MD5(HA1:nonce:HA2), the RFC 2069 form most cameras use (value from an independent MD5).
    std::string value = AuthorizationValue(Rfc2617Challenge(false), {"Mufasa", "Circle Of Life"}, "GET",
                                           "/dir/index.html", 7, "ignored");
    EXPECT_NE(value.find("response=\"670fd8c2df070c60b045671b8b24ff02\""), std::string::npos) << value;
    EXPECT_EQ(value.find("nc="), std::string::npos);
    EXPECT_EQ(value.find("cnonce"), std::string::npos);
}

TEST(DigestAuth, QuotesInValuesAreEscapedAndBasicIsBase64)
{
    AuthChallenge c = Rfc2617Challenge(false);
    c.realm = "a\"b";
    c.opaque.clear();
    std::string value = AuthorizationValue(c, {"u\\x", "p"}, "DESCRIBE", "rtsp://h/x", 1, "");
    EXPECT_NE(value.find("username=\"u\\\\x\""), std::string::npos) << value;
    EXPECT_NE(value.find("realm=\"a\\\"b\""), std::string::npos) << value;
    AuthChallenge basic;
    basic.scheme = AuthChallenge::Scheme::kBasic;
    EXPECT_EQ(AuthorizationValue(basic, {"Aladdin", "open sesame"}, "DESCRIBE", "rtsp://h/x", 1, ""),
              "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
}

TEST(DigestAuth, ChallengesAsCamerasSendThem)
{
    std::vector<AuthChallenge> c;
    ASSERT_TRUE(ParseAuthChallenges(
        "Digest realm=\"GStreamer \\\"Server\\\"\", nonce=abc123, qop=\"auth-int, auth\", opaque=\"o\", "
        "algorithm=MD5, stale=TRUE",
        &c));
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].scheme, AuthChallenge::Scheme::kDigest);
    EXPECT_EQ(c[0].realm, "GStreamer \"Server\"");
    EXPECT_EQ(c[0].nonce, "abc123");
    EXPECT_EQ(c[0].opaque, "o");
    EXPECT_EQ(c[0].algorithm, "MD5");
    EXPECT_TRUE(c[0].qopAuth);
    EXPECT_TRUE(c[0].stale);

    // Two challenges in one value; the Digest one is chosen over Basic.
    c.clear();
    ASSERT_TRUE(ParseAuthChallenges("Basic realm=\"cam\", Digest realm=\"r\", nonce=\"n\"", &c));
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].scheme, AuthChallenge::Scheme::kBasic);
    EXPECT_EQ(c[0].realm, "cam");
    ASSERT_NE(ChooseChallenge(c), nullptr);
    EXPECT_EQ(ChooseChallenge(c)->scheme, AuthChallenge::Scheme::kDigest);

    // A Digest challenge with an algorithm we do not have: Basic is the fall-back.
    c.clear();
    ASSERT_TRUE(ParseAuthChallenges("Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256", &c));
    ASSERT_TRUE(ParseAuthChallenges("basic realm=x", &c));
    ASSERT_NE(ChooseChallenge(c), nullptr);
    EXPECT_EQ(ChooseChallenge(c)->scheme, AuthChallenge::Scheme::kBasic);

    c.clear();
    ASSERT_TRUE(ParseAuthChallenges("Negotiate", &c));
    EXPECT_EQ(ChooseChallenge(c), nullptr);
}

TEST(DigestAuth, MalformedChallengesAddNothing)
{
    for (const char *value : {"Digest realm=\"unterminated", "=", "Digest realm=\"r\", \"x\"", "\"quoted\""}) {
        std::vector<AuthChallenge> c;
        EXPECT_FALSE(ParseAuthChallenges(value, &c)) << value;
        EXPECT_TRUE(c.empty()) << value;
    }
    std::vector<AuthChallenge> c;
    EXPECT_FALSE(ParseAuthChallenges("Digest realm=\"" + std::string(2000, 'x') + "\"", &c));
}

TEST(RtspUrl, Forms)
{
    struct Case {
        const char *text, *user, *password, *host;
        uint16_t port;
        const char *path, *request;
    };
    const Case cases[] = {
        {"rtsp://cam/stream", "", "", "cam", 554, "/stream", "rtsp://cam:554/stream"},
        {"RTSP://admin:se%3Acret@10.0.0.2:8554/a/b?x=1", "admin", "se:cret", "10.0.0.2", 8554, "/a/b?x=1",
         "rtsp://10.0.0.2:8554/a/b?x=1"},
        {"rtsp://u%40x@[::1]:8554/", "u@x", "", "::1", 8554, "/", "rtsp://[::1]:8554/"},
        {"rtsp://a:b@c@host", "a", "b@c", "host", 554, "/", "rtsp://host:554/"},
    };
    for (const Case &c : cases) {
        RtspUrl url;
        std::string error;
        ASSERT_TRUE(ParseRtspUrl(c.text, &url, &error)) << c.text << ": " << error;
        EXPECT_EQ(url.user, c.user) << c.text;
        EXPECT_EQ(url.password, c.password) << c.text;
        EXPECT_EQ(url.host, c.host) << c.text;
        EXPECT_EQ(url.port, c.port) << c.text;
        EXPECT_EQ(url.path, c.path) << c.text;
        EXPECT_EQ(url.RequestUrl(), c.request) << c.text;
    }
    for (const char *bad : {"http://cam/x", "rtsp://", "rtsp://:554/x", "rtsp://cam:0/x", "rtsp://cam:65536/x",
                            "rtsp://cam:/x", "rtsp://cam:12a/x", "rtsp://[::1/x", "rtsp://[::1]x/", "rtsp://cam/a b",
                            "rtsp://u%4@cam/", "rtsp://cam/\r\nX: y"}) {
        RtspUrl url;
        std::string error;
        EXPECT_FALSE(ParseRtspUrl(bad, &url, &error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

TEST(RtspUrl, ControlsResolveAgainstTheBase)
{
    EXPECT_EQ(ResolveControl("rtsp://h:554/cam/", "stream=1"), "rtsp://h:554/cam/stream=1");
    EXPECT_EQ(ResolveControl("rtsp://h:554/cam", "stream=1"), "rtsp://h:554/cam/stream=1");
    EXPECT_EQ(ResolveControl("rtsp://h:554/cam/", "*"), "rtsp://h:554/cam/");
    EXPECT_EQ(ResolveControl("rtsp://h:554/cam", ""), "rtsp://h:554/cam");
    EXPECT_EQ(ResolveControl("rtsp://h:554/cam/", "rtsp://other/x"), "rtsp://other/x");
    EXPECT_EQ(ResolveControl("rtsp://h:554/cam/", "/track"), "rtsp://h:554/cam/track");
}

// Feeds the stream one byte at a time and collects what the reader makes of it.
struct Collected {
    std::vector<RtspMessage> messages;
    std::vector<InterleavedFrame> frames;
    std::string error;
};

Collected ReadByteByByte(const std::string &stream)
{
    Collected out;
    RtspStreamReader reader;
    for (char byte : stream) {
        reader.Feed(&byte, 1);
        for (;;) {
            RtspMessage m;
            InterleavedFrame f;
            auto item = reader.Next(&m, &f, &out.error);
            if (item == RtspStreamReader::Item::kMessage)
                out.messages.push_back(m);
            else if (item == RtspStreamReader::Item::kFrame)
                out.frames.push_back(f);
            else if (item == RtspStreamReader::Item::kError)
                return out;
            else
                break;
        }
    }
    return out;
}

TEST(RtspStreamReader, ResponsesFramesAndServerRequestsInOrder)
{
    std::string sdp = "v=0\r\nm=audio 0 RTP/AVP 0\r\n";
    std::string stream = "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Type: application/sdp\r\nContent-Length: " +
                         std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    stream += std::string("$\x01\x00\x03", 4) + "abc" + std::string("$\x00\x00\x00", 4);
    stream += "\r\nRTSP/1.0 401 Unauthorized\nCSeq: 3\nWWW-Authenticate: Digest realm=\"r\",\n nonce=\"n\"\n"
              "WWW-Authenticate: Basic realm=\"r\"\n\n";
    stream += "GET_PARAMETER rtsp://h/x RTSP/1.0\r\nCSeq: 9\r\n\r\n";
    Collected c = ReadByteByByte(stream);
    EXPECT_EQ(c.error, "");
    ASSERT_EQ(c.messages.size(), 3u);
    EXPECT_TRUE(c.messages[0].isResponse);
    EXPECT_EQ(c.messages[0].status, 200);
    EXPECT_EQ(c.messages[0].reason, "OK");
    EXPECT_EQ(c.messages[0].CSeq(), 2);
    EXPECT_EQ(c.messages[0].body, sdp);
    ASSERT_NE(c.messages[0].Header("content-type"), nullptr);
    EXPECT_EQ(*c.messages[0].Header("CONTENT-TYPE"), "application/sdp");
    EXPECT_EQ(c.messages[1].status, 401);
    EXPECT_EQ(c.messages[1].AllHeaders("WWW-Authenticate"),
              (std::vector<std::string>{"Digest realm=\"r\", nonce=\"n\"", "Basic realm=\"r\""}));
    EXPECT_FALSE(c.messages[2].isResponse);
    EXPECT_EQ(c.messages[2].method, "GET_PARAMETER");
    EXPECT_EQ(c.messages[2].uri, "rtsp://h/x");
    ASSERT_EQ(c.frames.size(), 2u);
    EXPECT_EQ(c.frames[0].channel, 1);
    EXPECT_EQ(std::string(c.frames[0].data.begin(), c.frames[0].data.end()), "abc");
    EXPECT_TRUE(c.frames[1].data.empty());
}

TEST(RtspStreamReader, MalformedInputIsAnErrorThatStays)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"HTTP/1.1 200 OK\r\n\r\n", "neither an RTSP response nor a request"},
        {"RTSP/1.0 2x0 OK\r\n\r\n", "malformed RTSP status line"},
        {"RTSP/1.0 099 Low\r\n\r\n", "malformed RTSP status line"},
        {"RTSP/1.0 200OK\r\n\r\n", "malformed RTSP status line"},
        {"RTSP/1.0 200 OK\r\nNoColon\r\n\r\n", "malformed RTSP header line"},
        {"RTSP/1.0 200 OK\r\n continued\r\n\r\n", "continuation line before any header"},
        {"RTSP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n", "Content-Length"},
        {"RTSP/1.0 200 OK\r\nContent-Length: 99999999999\r\n\r\n", "Content-Length"},
        {"RTSP/1.0 200 OK\r\nContent-Length: 65537\r\n\r\n", "Content-Length"},
        {"RTSP/1.0 200 OK\r\n" + std::string(RtspStreamReader::kMaxHeaderBytes, 'x'), "longer than"},
    };
    for (const auto &[stream, why] : cases) {
        Collected c = ReadByteByByte(stream);
        EXPECT_NE(c.error.find(why), std::string::npos) << "'" << stream.substr(0, 40) << "': " << c.error;
        EXPECT_TRUE(c.messages.empty());
    }
    std::string headers = "RTSP/1.0 200 OK\r\n";
    for (size_t i = 0; i <= RtspStreamReader::kMaxHeaders; ++i)
        headers += "X-" + std::to_string(i) + ": 1\r\n";
    EXPECT_NE(ReadByteByByte(headers + "\r\n").error.find("headers in one"), std::string::npos);

    // Once broken, always broken: a stream out of step cannot be trusted.
    RtspStreamReader reader;
    std::string bad = "garbage line\r\n\r\nRTSP/1.0 200 OK\r\n\r\n";
    reader.Feed(bad.data(), bad.size());
    RtspMessage m;
    InterleavedFrame f;
    std::string error;
    EXPECT_EQ(reader.Next(&m, &f, &error), RtspStreamReader::Item::kError);
    EXPECT_EQ(reader.Next(&m, &f, &error), RtspStreamReader::Item::kError);
}

TEST(RtspStreamReader, BufferedBytesAreBounded)
{
    RtspStreamReader reader;
    std::string head = "RTSP/1.0 200 OK\r\nContent-Length: 65536\r\n\r\n";
    ASSERT_TRUE(reader.Feed(head.data(), head.size()));
    std::string body(RtspStreamReader::kMaxBodyBytes - 1, 'b');
    ASSERT_TRUE(reader.Feed(body.data(), body.size()));
    RtspMessage m;
    InterleavedFrame f;
    std::string error;
    EXPECT_EQ(reader.Next(&m, &f, &error), RtspStreamReader::Item::kNeedMore);
    ASSERT_TRUE(reader.Feed("b", 1));
    ASSERT_EQ(reader.Next(&m, &f, &error), RtspStreamReader::Item::kMessage) << error;
    EXPECT_EQ(m.body.size(), RtspStreamReader::kMaxBodyBytes);
    // Many whole frames in a row never pile up.
    std::string frame = std::string("$\x00\x01\x00", 4) + std::string(256, 'r');
    for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(reader.Feed(frame.data(), frame.size())) << i;
        ASSERT_EQ(reader.Next(&m, &f, &error), RtspStreamReader::Item::kFrame);
    }
    EXPECT_EQ(reader.Buffered(), 0u);
    std::string flood(RtspStreamReader::kMaxBuffered + 1, 'x');
    EXPECT_FALSE(reader.Feed(flood.data(), flood.size()));
}

TEST(RtspHeaders, TransportAndSession)
{
    RtspTransportInfo t;
    ASSERT_TRUE(ParseTransportHeader("RTP/AVP;unicast;client_port=5000-5001;server_port=6970-6971;ssrc=1A2B", &t));
    EXPECT_FALSE(t.tcp);
    EXPECT_EQ(t.serverRtpPort, 6970);
    EXPECT_EQ(t.serverRtcpPort, 6971);
    ASSERT_TRUE(ParseTransportHeader("RTP/AVP/TCP;unicast;interleaved=2-3;mode=\"PLAY\"", &t));
    EXPECT_TRUE(t.tcp);
    EXPECT_EQ(t.interleavedRtp, 2);
    EXPECT_EQ(t.interleavedRtcp, 3);
    EXPECT_EQ(t.serverRtpPort, -1);
    ASSERT_TRUE(ParseTransportHeader("RTP/AVP/UDP;unicast;server_port=7000", &t));
    EXPECT_EQ(t.serverRtpPort, 7000);
    EXPECT_EQ(t.serverRtcpPort, 7001);
    EXPECT_FALSE(ParseTransportHeader("RAW/RAW/UDP;unicast", &t));
    EXPECT_FALSE(ParseTransportHeader("RTP/AVP;server_port=x-y", &t));
    EXPECT_FALSE(ParseTransportHeader("RTP/AVP;server_port=70000", &t));
    EXPECT_FALSE(ParseTransportHeader("RTP/AVP/TCP;interleaved=256-257", &t));

    std::string id;
    int timeout = 0;
    ASSERT_TRUE(ParseSessionHeader("DTzFBB6+4l4AA5xx;timeout=60", &id, &timeout));
    EXPECT_EQ(id, "DTzFBB6+4l4AA5xx");
    EXPECT_EQ(timeout, 60);
    ASSERT_TRUE(ParseSessionHeader("12345678", &id, &timeout));
    EXPECT_EQ(timeout, -1);
    ASSERT_TRUE(ParseSessionHeader("abc ; timeout = 5", &id, &timeout));
    EXPECT_EQ(id, "abc");
    EXPECT_EQ(timeout, 5);
    EXPECT_FALSE(ParseSessionHeader("", &id, &timeout));
    EXPECT_FALSE(ParseSessionHeader("a b", &id, &timeout));
    EXPECT_FALSE(ParseSessionHeader("a,b", &id, &timeout));
}

} // namespace
} // namespace orvo::talktool
