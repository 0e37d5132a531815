#include <KTBase/KTBase.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "Usage: snapshot http://USER:PASSWORD@HOST:PORT/snapshot FILE\n");
        return 2;
    }
    CKTHTTPSession* session = CKTHTTPSession::Acquire();
    if (session == nullptr)
        return 1;
    session->SetDigestFull(true);  // answers whatever the camera asks for
    const int result = session->Commit("GET", argv[1], nullptr, 0, nullptr, 5000);
    const int code = session->GetResponse()->GetCode();
    const CKTString& picture = *session->GetResponse()->GetContent();

    IKWFile file;
    const int length = static_cast<int>(picture.GetLength());
    const bool saved = result == 0 && code == 200 && file.Open(argv[2], "wb") == 0 &&
                       file.Write(picture.GetBuffer(), picture.GetLength()) == length;
    std::printf("%s: result %d, code %d, %d bytes\n", saved ? "saved" : "not saved", result, code,
                length);
    session->Release();
    return saved ? 0 : 1;
}
