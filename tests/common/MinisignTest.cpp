/*
 * Tests minisign signature and public-key parsing and verification against keys and signatures
 * made by the minisign program, run in a temporary folder. A test makes a key pair with MakeKey
 * and signs content with Sign in the prehashed or legacy form. It then parses and verifies the
 * result, or first changes the file, a signature line or the key list and expects a refusal.
 * RefusalOf turns each EMinisignError into a fault kind and a message. Tables drive the changes,
 * and the malformed tables pin the exact parser messages.
 */
#include "common/Minisign.h"

#include "support/RandomBytes.h"
#include "support/TempFolder.h"

#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <stdexcept>

namespace {

struct Refusal
{
    TMinisignFault Fault;
    QString Message;
};

template <typename TAction>
std::optional<Refusal> RefusalOf(TAction AAction)
{
    try {
        AAction();
    } catch (const EMinisignError& e) {
        return Refusal{e.Fault(), e.Message()};
    }
    return std::nullopt;
}

// The lines of a signature or key file without their ends, and back.
QList<QByteArray> Lines(const QByteArray& AText)
{
    QList<QByteArray> lines = AText.split('\n');
    // split leaves an empty last item after a final '\n', and dropping it gives four lines for a
    // signature. Only one empty item is dropped, so a text ending in "\n\n" keeps a blank last
    // line.
    if (lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

// Every line, the last included, gets AEnd, so Text(Lines(x)) restores a file that ends in a
// newline. Passing "\r\n" gives CRLF ends.
QByteArray Text(const QList<QByteArray>& ALines, const char* AEnd = "\n")
{
    QByteArray text;
    for (const QByteArray& line : ALines)
        text += line + AEnd;
    return text;
}

// Applies AChange to the bytes a base64 line holds.
QByteArray Recoded(const QByteArray& ALine, const std::function<void(QByteArray&)>& AChange)
{
    QByteArray data = QByteArray::fromBase64(ALine);
    AChange(data);
    return data.toBase64();
}

// Holds spaces, '=' signs and non-ASCII letters, which must survive minisign's -t argument and
// come back unchanged as UTF-8.
const QString TrustedComment =
    QStringLiteral("sequence=7 expires=2031-02-03T04:05:06Z channel=stable Grüße");

struct KeyPair
{
    QString SecretFile;
    QByteArray PublicText;
    TMinisignPublicKey Key;
    QString PrintedId; // the key id as minisign wrote it into the .pub file's comment
};

// Keys and signatures come from the minisign program itself, so the parser and the checks are
// held against the real format rather than our reading of it.
class MinisignTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Fails each test at once, with an install hint, when no minisign executable is on the
        // PATH.
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("minisign")).isEmpty())
            << "The minisign program is missing: install it (apt-get install minisign, or "
               "scripts/install-deps.sh).";
    }

    void Run(const QStringList& AArguments) const
    {
        QProcess process;
        // Relative file names in the arguments resolve inside the test's folder. stdin is the null
        // device, so minisign cannot wait for typed input. Merged channels let readAll report all
        // output on failure.
        process.setWorkingDirectory(FFolder.Path());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(QStringLiteral("minisign"), AArguments);
        // A run that takes over 60 seconds, crashes or exits non-zero throws std::runtime_error,
        // which fails the calling test with the command line and output.
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0)
            throw std::runtime_error("minisign " + AArguments.join(u' ').toStdString() + ": " +
                                     process.errorString().toStdString() + "\n" +
                                     process.readAll().toStdString());
    }

    KeyPair MakeKey(const QString& AName) const
    {
        KeyPair pair;
        pair.SecretFile = AName + QStringLiteral(".key");
        const QString publicFile = AName + QStringLiteral(".pub");
        // -G creates a key pair and -W leaves the secret key without a password, so later -S runs
        // need no input.
        Run({QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"), publicFile,
             QStringLiteral("-s"), pair.SecretFile});
        pair.PublicText = FFolder.ReadFile(publicFile);
        pair.Key = ParseMinisignPublicKey(pair.PublicText);
        // The id is the last space-separated word of the .pub file's first line.
        pair.PrintedId = QString::fromLatin1(Lines(pair.PublicText).constFirst().split(' ').last());
        return pair;
    }

    // The .minisig text of AContent signed with AKey.
    QByteArray Sign(const KeyPair& AKey, const QByteArray& AContent, bool ALegacy,
                    const QString& ATrustedComment = TrustedComment) const
    {
        // Each call overwrites signed.bin and signed.minisig in the shared folder, so the returned
        // text must be taken before the next call.
        FFolder.WriteFile(QStringLiteral("signed.bin"), AContent);
        QStringList arguments{QStringLiteral("-S"),
                              QStringLiteral("-s"),
                              AKey.SecretFile,
                              QStringLiteral("-m"),
                              QStringLiteral("signed.bin"),
                              QStringLiteral("-x"),
                              QStringLiteral("signed.minisig"),
                              QStringLiteral("-t"),
                              ATrustedComment};
        // -l asks for the legacy form, which signs the content itself. Without it minisign signs a
        // digest of the content, which is the prehashed form.
        if (ALegacy)
            arguments << QStringLiteral("-l");
        Run(arguments);
        return FFolder.ReadFile(QStringLiteral("signed.minisig"));
    }

    TempFolder FFolder;
};

const bool LegacyForms[] = {false, true};

const char* FormName(bool ALegacy)
{
    return ALegacy ? "legacy form" : "prehashed form";
}

struct FileChange
{
    const char* Name;
    std::function<QByteArray(QByteArray)> Change;
};

// Bits are flipped at the first, middle and last byte. Every change must give bytes different from
// the content, which the test asserts before verifying.
const FileChange FileChanges[] = {
    {"FirstBitFlipped",
     [](QByteArray c) {
         c[0] = static_cast<char>(c[0] ^ 0x01);
         return c;
     }},
    {"MiddleBitFlipped",
     [](QByteArray c) {
         c[c.size() / 2] = static_cast<char>(c[c.size() / 2] ^ 0x80);
         return c;
     }},
    {"LastBitFlipped",
     [](QByteArray c) {
         c[c.size() - 1] = static_cast<char>(c[c.size() - 1] ^ 0x40);
         return c;
     }},
    {"ByteAppended", [](QByteArray c) { return c + '\0'; }},
    {"LastByteRemoved", [](QByteArray c) { return c.chopped(1); }},
    {"Emptied", [](QByteArray) { return QByteArray(); }},
};

struct SignatureChange
{
    const char* Name;
    std::function<void(QList<QByteArray>&)> Change;
    std::optional<TMinisignFault> Fault; // none: the signature still holds
};

const SignatureChange SignatureChanges[] = {
    {"TrustedCommentChanged",
     [](QList<QByteArray>& l) { l[2].replace("channel=stable", "channel=stablf"); },
     TMinisignFault::mfBadTrustedComment},
    {"TrustedCommentExtended", [](QList<QByteArray>& l) { l[2] += " channel=beta"; },
     TMinisignFault::mfBadTrustedComment},
    {"TrustedCommentEmptied", [](QList<QByteArray>& l) { l[2] = "trusted comment: "; },
     TMinisignFault::mfBadTrustedComment},
    {"GlobalSignatureBitFlipped",
     [](QList<QByteArray>& l) { l[3] = Recoded(l[3], [](QByteArray& d) { d[5] ^= 0x10; }); },
     TMinisignFault::mfBadTrustedComment},
    {"SignatureBitFlipped",
     [](QList<QByteArray>& l) { l[1] = Recoded(l[1], [](QByteArray& d) { d[40] ^= 0x01; }); },
     TMinisignFault::mfBadSignature},
    // "ED" <-> "Ed": the same signature bytes read as signing the other message.
    {"FormSwitched",
     [](QList<QByteArray>& l) { l[1] = Recoded(l[1], [](QByteArray& d) { d[1] ^= 'D' ^ 'd'; }); },
     TMinisignFault::mfBadSignature},
    {"UntrustedCommentChanged",
     [](QList<QByteArray>& l) { l[0] = "untrusted comment: anything at all"; }, std::nullopt},
};

struct MalformedCase
{
    const char* Name;
    std::function<QByteArray(QList<QByteArray>)> Text;
    const char* Message;
};

// An empty text still counts as one line. BlankLineAtTheEnd gives 5 because only one final newline
// is dropped before lines are counted.
const MalformedCase MalformedSignatures[] = {
    {"Empty", [](QList<QByteArray>) { return QByteArray(); },
     "The minisign signature must have 4 lines, not 1."},
    {"GlobalSignatureMissing",
     [](QList<QByteArray> l) {
         l.removeLast();
         return Text(l);
     },
     "The minisign signature must have 4 lines, not 3."},
    {"LineAdded",
     [](QList<QByteArray> l) {
         l.append("x");
         return Text(l);
     },
     "The minisign signature must have 4 lines, not 5."},
    {"BlankLineAtTheEnd", [](QList<QByteArray> l) { return Text(l) + '\n'; },
     "The minisign signature must have 4 lines, not 5."},
    {"NoUntrustedCommentPrefix",
     [](QList<QByteArray> l) {
         l[0] = "comment: signature";
         return Text(l);
     },
     "Line 1 of the minisign signature does not start with \"untrusted comment: \"."},
    {"SignatureNotBase64",
     [](QList<QByteArray> l) {
         l[1][10] = '!';
         return Text(l);
     },
     "Line 2 of the minisign signature is not valid base64."},
    {"SignaturePaddingMissing",
     [](QList<QByteArray> l) {
         // The signature is 74 bytes, and 74 = 3 * 24 + 2, so its base64 ends in one '='. Chopping
         // that '=' leaves text the parser rejects as base64.
         l[1].chop(1);
         return Text(l);
     },
     "Line 2 of the minisign signature is not valid base64."},
    {"SignatureWithBlankAtTheEnd",
     [](QList<QByteArray> l) {
         l[1] += ' ';
         return Text(l);
     },
     "Line 2 of the minisign signature is not valid base64."},
    {"SignatureShort",
     [](QList<QByteArray> l) {
         l[1] = Recoded(l[1], [](QByteArray& d) { d.chop(1); });
         return Text(l);
     },
     "Line 2 of the minisign signature holds 73 bytes instead of 74."},
    {"SignatureLong",
     [](QList<QByteArray> l) {
         l[1] = Recoded(l[1], [](QByteArray& d) { d += 'x'; });
         return Text(l);
     },
     "Line 2 of the minisign signature holds 75 bytes instead of 74."},
    {"UnknownAlgorithm",
     [](QList<QByteArray> l) {
         // Replaces only the second algorithm byte, keeping the first, and the message shows both
         // bytes as they were read.
         l[1] = Recoded(l[1], [](QByteArray& d) { d[1] = 'x'; });
         return Text(l);
     },
     "The minisign signature has the unknown algorithm 4578 (\"ED\" or \"Ed\" expected)."},
    {"NoTrustedCommentPrefix",
     [](QList<QByteArray> l) {
         l[2].replace("trusted comment: ", "trusted comment:");
         return Text(l);
     },
     "Line 3 of the minisign signature does not start with \"trusted comment: \"."},
    {"TrustedCommentNotUtf8",
     [](QList<QByteArray> l) {
         // Adds a lone UTF-8 lead byte with nothing after it, so the line has the right prefix but
         // is not valid UTF-8.
         l[2] += "\xC3";
         return Text(l);
     },
     "The trusted comment of the minisign signature is not valid UTF-8."},
    {"CommentAndGlobalSignatureSwapped",
     [](QList<QByteArray> l) {
         l.swapItemsAt(2, 3);
         return Text(l);
     },
     "Line 3 of the minisign signature does not start with \"trusted comment: \"."},
    {"GlobalSignatureNotBase64",
     [](QList<QByteArray> l) {
         l[3] = "%%%%";
         return Text(l);
     },
     "Line 4 of the minisign signature is not valid base64."},
    {"GlobalSignatureShort",
     [](QList<QByteArray> l) {
         l[3] = Recoded(l[3], [](QByteArray& d) { d.chop(1); });
         return Text(l);
     },
     "Line 4 of the minisign signature holds 63 bytes instead of 64."},
    {"OverTheSizeLimit",
     [](QList<QByteArray> l) {
         // Adding MaxMinisignTextSize bytes to one line pushes the whole text past the limit named
         // in the message.
         l[2] += QByteArray(MaxMinisignTextSize, 'x');
         return Text(l);
     },
     "The minisign signature exceeds the limit of 65536 bytes."},
};

// An empty key text gives a byte-count message rather than a line count, because one line alone is
// read as the key line (see KeyLineAlone below). A key is 42 bytes: 2 of algorithm, 8 of id and 32
// of key.
const MalformedCase MalformedPublicKeys[] = {
    {"Empty", [](QList<QByteArray>) { return QByteArray(); },
     "The minisign public key holds 0 bytes instead of 42."},
    {"LineAdded",
     [](QList<QByteArray> l) {
         l.append(l[1]);
         return Text(l);
     },
     "The minisign public key must have 1 or 2 lines, not 3."},
    {"NoUntrustedCommentPrefix",
     [](QList<QByteArray> l) {
         l[0] = "minisign public key";
         return Text(l);
     },
     "Line 1 of the minisign public key does not start with \"untrusted comment: \"."},
    {"CommentAlone", [](QList<QByteArray> l) { return Text({l[0]}); },
     "The minisign public key is not valid base64."},
    {"NotBase64",
     [](QList<QByteArray> l) {
         l[1][3] = '*';
         return Text(l);
     },
     "The minisign public key is not valid base64."},
    {"Short",
     [](QList<QByteArray> l) {
         l[1] = Recoded(l[1], [](QByteArray& d) { d.chop(1); });
         return Text(l);
     },
     "The minisign public key holds 41 bytes instead of 42."},
    {"SignatureAlgorithm",
     [](QList<QByteArray> l) {
         l[1] = Recoded(l[1], [](QByteArray& d) { d[1] = 'D'; });
         return Text(l);
     },
     "The minisign public key has the unknown algorithm 4544 (\"Ed\" expected)."},
    {"OverTheSizeLimit",
     [](QList<QByteArray> l) {
         l[0] += QByteArray(MaxMinisignTextSize, 'x');
         return Text(l);
     },
     "The minisign public key exceeds the limit of 65536 bytes."},
};

} // namespace

TEST_F(MinisignTest, GoodSignaturesPassAndGiveTheTrustedComment)
{
    const KeyPair key = MakeKey(QStringLiteral("release"));
    // MinisignKeyIdText must reproduce the id exactly as minisign printed it in the .pub file.
    EXPECT_EQ(MinisignKeyIdText(key.Key.KeyId), key.PrintedId);
    // Covers 100000 seeded random bytes and an empty file, each in both the prehashed and legacy
    // forms.
    for (const QByteArray& content : {RandomBytes(100000, 1), QByteArray()}) {
        for (const bool legacy : LegacyForms) {
            SCOPED_TRACE(FormName(legacy));
            SCOPED_TRACE(content.size());
            const TMinisignSignature signature = ParseMinisignSignature(Sign(key, content, legacy));
            EXPECT_EQ(signature.Prehashed, !legacy);
            EXPECT_EQ(signature.KeyId, key.Key.KeyId);
            const TMinisignVerified verified = VerifyMinisign(signature, content, {key.Key});
            EXPECT_EQ(verified.TrustedComment, TrustedComment);
            EXPECT_EQ(verified.KeyId, key.Key.KeyId);

            // The same file read in pieces, for the check of a digest.
            TMinisignPrehash prehash;
            // The chunk of 4099 bytes does not divide 100000, so the last piece is 1624 bytes:
            // 100000 - 24 * 4099. For empty content the loop does not run at all.
            for (qsizetype at = 0; at < content.size(); at += 4099)
                prehash.Add(content.constData() + at,
                            static_cast<std::size_t>(qMin<qsizetype>(4099, content.size() - at)));
            const QByteArray digest = prehash.Final();
            const auto byDigest = [&] {
                return VerifyMinisignPrehashed(signature, digest, {key.Key});
            };
            // A legacy signature signs the content, not a digest, so checking it by digest is
            // refused with mfLegacyForm, whatever the digest.
            if (legacy) {
                const std::optional<Refusal> refusal = RefusalOf(byDigest);
                ASSERT_TRUE(refusal);
                EXPECT_EQ(refusal->Fault, TMinisignFault::mfLegacyForm);
            } else {
                EXPECT_EQ(byDigest().TrustedComment, TrustedComment);
            }
        }
    }
}

TEST_F(MinisignTest, ChangedFileFails)
{
    const KeyPair key = MakeKey(QStringLiteral("release"));
    const QByteArray content = RandomBytes(5000, 2);
    for (const bool legacy : LegacyForms) {
        const TMinisignSignature signature = ParseMinisignSignature(Sign(key, content, legacy));
        for (const FileChange& change : FileChanges) {
            SCOPED_TRACE(FormName(legacy));
            SCOPED_TRACE(change.Name);
            const QByteArray changed = change.Change(content);
            ASSERT_NE(changed, content);
            const std::optional<Refusal> refusal =
                RefusalOf([&] { VerifyMinisign(signature, changed, {key.Key}); });
            ASSERT_TRUE(refusal) << "accepted";
            EXPECT_EQ(refusal->Fault, TMinisignFault::mfBadSignature);
            // The message gives the key id in minisign's printed form, not as raw bytes.
            EXPECT_EQ(refusal->Message,
                      QStringLiteral("The signature does not match the file (key id %1).")
                          .arg(key.PrintedId));
            // Only prehashed signatures can be checked by digest; the legacy case is covered in
            // the first test.
            if (!legacy) {
                TMinisignPrehash prehash;
                prehash.Add(changed.constData(), static_cast<std::size_t>(changed.size()));
                const QByteArray digest = prehash.Final();
                const std::optional<Refusal> byDigest =
                    RefusalOf([&] { VerifyMinisignPrehashed(signature, digest, {key.Key}); });
                ASSERT_TRUE(byDigest) << "accepted by digest";
                EXPECT_EQ(byDigest->Fault, TMinisignFault::mfBadSignature);
            }
        }
    }
}

TEST_F(MinisignTest, ChangedSignatureFileFailsExceptInTheUntrustedComment)
{
    const KeyPair key = MakeKey(QStringLiteral("release"));
    const QByteArray content = RandomBytes(3000, 3);
    for (const bool legacy : LegacyForms) {
        const QList<QByteArray> lines = Lines(Sign(key, content, legacy));
        for (const SignatureChange& change : SignatureChanges) {
            SCOPED_TRACE(FormName(legacy));
            SCOPED_TRACE(change.Name);
            QList<QByteArray> changed = lines;
            change.Change(changed);
            ASSERT_NE(changed, lines);
            const TMinisignSignature signature = ParseMinisignSignature(Text(changed));
            const std::optional<Refusal> refusal =
                RefusalOf([&] { VerifyMinisign(signature, content, {key.Key}); });
            // Only UntrustedCommentChanged has no fault: the altered signature must still parse
            // and verify.
            if (!change.Fault) {
                EXPECT_FALSE(refusal) << refusal->Message.toStdString();
                continue;
            }
            ASSERT_TRUE(refusal) << "accepted";
            EXPECT_EQ(refusal->Fault, *change.Fault) << refusal->Message.toStdString();
            // Every refusal message must name the signer's key id as minisign prints it.
            EXPECT_TRUE(refusal->Message.contains(key.PrintedId)) << refusal->Message.toStdString();
        }
    }
}

// The key id decides first: a signature by a key not in the list is refused as such even over a
// changed file, and during a rollover either key's signature passes.
TEST_F(MinisignTest, OnlyTrustedKeysAreAcceptedAndRolloverTrustsBoth)
{
    const KeyPair current = MakeKey(QStringLiteral("current"));
    const KeyPair next = MakeKey(QStringLiteral("next"));
    ASSERT_NE(current.Key.KeyId, next.Key.KeyId);
    const QByteArray content = RandomBytes(1000, 4);
    const TMinisignSignature byCurrent = ParseMinisignSignature(Sign(current, content, false));
    const TMinisignSignature byNext = ParseMinisignSignature(Sign(next, content, false));

    // Whether the file is changed or not, and with a list holding only the current key or no key
    // at all, byNext is refused as mfUnknownKey, never as a bad signature.
    for (const QByteArray& file : {content, content + "x"}) {
        for (const QList<TMinisignPublicKey>& trusted :
             {QList<TMinisignPublicKey>{current.Key}, QList<TMinisignPublicKey>{}}) {
            const std::optional<Refusal> refusal =
                RefusalOf([&] { VerifyMinisign(byNext, file, trusted); });
            ASSERT_TRUE(refusal) << "accepted";
            EXPECT_EQ(refusal->Fault, TMinisignFault::mfUnknownKey);
            EXPECT_EQ(refusal->Message,
                      QStringLiteral("The file is signed by a key that is not trusted (key id "
                                     "%1).")
                          .arg(next.PrintedId));
        }
    }

    for (const QList<TMinisignPublicKey>& trusted :
         {QList<TMinisignPublicKey>{current.Key, next.Key},
          QList<TMinisignPublicKey>{next.Key, current.Key}}) {
        EXPECT_EQ(VerifyMinisign(byCurrent, content, trusted).KeyId, current.Key.KeyId);
        EXPECT_EQ(VerifyMinisign(byNext, content, trusted).KeyId, next.Key.KeyId);
    }
}

// A matching key id is not enough: the signature must hold under the key itself.
TEST_F(MinisignTest, KeyWithTheSameIdButOtherKeyBytesFails)
{
    const KeyPair signer = MakeKey(QStringLiteral("signer"));
    const KeyPair other = MakeKey(QStringLiteral("other"));
    const QByteArray content = RandomBytes(1000, 5);
    for (const bool legacy : LegacyForms) {
        SCOPED_TRACE(FormName(legacy));
        const TMinisignSignature signature = ParseMinisignSignature(Sign(signer, content, legacy));
        // The impostor carries the signer's id but another key's bytes, so a match on the id must
        // still be followed by a real signature check.
        const TMinisignPublicKey impostor{signer.Key.KeyId, other.Key.Key};
        const std::optional<Refusal> refusal =
            RefusalOf([&] { VerifyMinisign(signature, content, {impostor}); });
        ASSERT_TRUE(refusal) << "accepted";
        EXPECT_EQ(refusal->Fault, TMinisignFault::mfBadSignature);
    }
}

TEST_F(MinisignTest, LineEndsAndAFinalNewlineAreTolerated)
{
    const KeyPair key = MakeKey(QStringLiteral("release"));
    const QByteArray content = RandomBytes(2000, 6);
    const QList<QByteArray> signatureLines = Lines(Sign(key, content, false));
    const QList<QByteArray> keyLines = Lines(key.PublicText);
    // A .pub file has two lines (comment and key) and a .minisig file has four. The layouts below
    // depend on these counts.
    ASSERT_EQ(signatureLines.size(), 4);
    ASSERT_EQ(keyLines.size(), 2);
    const struct
    {
        const char* Name;
        QByteArray Signature;
        QByteArray PublicKey;
    } layouts[] = {
        {"FinalNewline", Text(signatureLines), Text(keyLines)},
        {"NoFinalNewline", Text(signatureLines).chopped(1), Text(keyLines).chopped(1)},
        {"CrLf", Text(signatureLines, "\r\n"), Text(keyLines, "\r\n")},
        {"CrLfWithoutTheLastOne", Text(signatureLines, "\r\n").chopped(2),
         Text(keyLines, "\r\n").chopped(2)},
        {"KeyLineAlone", Text(signatureLines), keyLines[1]},
        {"KeyLineAloneWithNewline", Text(signatureLines), keyLines[1] + "\n"},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.Name);
        const TMinisignPublicKey parsed = ParseMinisignPublicKey(layout.PublicKey);
        EXPECT_EQ(parsed.KeyId, key.Key.KeyId);
        EXPECT_EQ(parsed.Key, key.Key.Key);
        EXPECT_EQ(VerifyMinisign(ParseMinisignSignature(layout.Signature), content, {parsed})
                      .TrustedComment,
                  TrustedComment);
    }
}

TEST_F(MinisignTest, MalformedSignaturesAreRefused)
{
    const KeyPair key = MakeKey(QStringLiteral("release"));
    // Short fixed content is enough, because these cases break the signature text itself before
    // any verification.
    const QList<QByteArray> lines = Lines(Sign(key, "content", false));
    for (const MalformedCase& c : MalformedSignatures) {
        SCOPED_TRACE(c.Name);
        const std::optional<Refusal> refusal =
            RefusalOf([&] { ParseMinisignSignature(c.Text(lines)); });
        ASSERT_TRUE(refusal) << "accepted";
        EXPECT_EQ(refusal->Fault, TMinisignFault::mfMalformed);
        EXPECT_EQ(refusal->Message, QString::fromUtf8(c.Message));
    }
}

TEST_F(MinisignTest, MalformedPublicKeysAreRefused)
{
    const QList<QByteArray> lines = Lines(MakeKey(QStringLiteral("release")).PublicText);
    for (const MalformedCase& c : MalformedPublicKeys) {
        SCOPED_TRACE(c.Name);
        const std::optional<Refusal> refusal =
            RefusalOf([&] { ParseMinisignPublicKey(c.Text(lines)); });
        ASSERT_TRUE(refusal) << "accepted";
        EXPECT_EQ(refusal->Fault, TMinisignFault::mfMalformed);
        EXPECT_EQ(refusal->Message, QString::fromUtf8(c.Message));
    }
}

// minisign prints a key id as the little-endian number of its 8 bytes, without leading zeros
// (printf's "%" PRIX64): one key in sixteen has an id of fewer than 16 digits.
TEST(MinisignKeyIdTest, PrintsTheBytesAsALittleEndianNumber)
{
    // The bytes are read as a little-endian number, so the last byte (5a) is printed first.
    EXPECT_EQ(MinisignKeyIdText(QByteArray::fromHex("ffe96fab3a906a5a")),
              QStringLiteral("5A6A903AAB6FE9FF"));
    // The high byte is 07, so the leading zero is dropped and the id has 15 digits.
    EXPECT_EQ(MinisignKeyIdText(QByteArray::fromHex("93114cc27bb74707")),
              QStringLiteral("747B77BC24C1193"));
    // The first byte is the lowest, so 01 followed by zeros prints as "1".
    EXPECT_EQ(MinisignKeyIdText(QByteArray::fromHex("0100000000000000")), QStringLiteral("1"));
    EXPECT_EQ(MinisignKeyIdText(QByteArray::fromHex("0000000000000000")), QStringLiteral("0"));
}
