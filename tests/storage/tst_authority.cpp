/*
 * Checks the pure rules of rights and credentials: turning permission text into an authority
 * number, the read and write decisions of canRead and canWrite for an actor against a row's owner,
 * the salted credential digest, and the check that a text has a credential's form. Each rule is a
 * data-driven table, so a new case is one more row.
 */
#include "storage/Authority.h"
#include "storage/Credential.h"

#include <QtTest>

class TestAuthority : public QObject
{
    Q_OBJECT

private slots:
    void permissionText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("authority");
        // Each pair of characters sets one hex digit, r adding 1 and w adding 2, for owner, class
        // and others in turn: "rwrwr-" gives 0x3 + 0x30 + 0x100 = 307.
        QTest::newRow("default") << "rwrwr-" << 307;
        QTest::newRow("all") << "rwrwrw" << 0x333;
        QTest::newRow("none") << "------" << 0;
        // A letter counts only in its own place and only in lower case; a short text sets only the
        // digits it covers, and characters past the sixth are ignored.
        QTest::newRow("letters in the wrong place") << "wrwrwr" << 0;
        QTest::newRow("upper case sets nothing") << "RWRWR-" << 0;
        QTest::newRow("short text") << "rw" << 0x3;
        QTest::newRow("extra characters ignored") << "rwrwr-rw" << 307;
        // A lone w in the last place gives 0x200, write for others without read.
        QTest::newRow("others write only") << "-----w" << 0x200;
    }

    void permissionText()
    {
        QFETCH(QString, text);
        QFETCH(int, authority);
        QCOMPARE(Authority::fromPermissionText(text), authority);
    }

    void defaultAuthorityIs307() { QCOMPARE(Authority::defaultAuthority(), 307); }

    void rights_data()
    {
        QTest::addColumn<int>("authority");
        QTest::addColumn<int>("actorClass");
        QTest::addColumn<QString>("actor");
        QTest::addColumn<int>("ownerClass");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<bool>("read");
        QTest::addColumn<bool>("write");

        // The owner name, compared case-sensitively, takes the owner digit; in these rows an actor
        // whose class number is not above the owner's (1 on 2, 0 on 1) gets the class digit, while
        // a higher number (2 on 1, 2 on 0) or owner class -1 falls to the others digit.
        QTest::newRow("owner") << 307 << 2 << "ann" << 2 << "ann" << true << true;
        QTest::newRow("guest on general user") << 307 << 2 << "gus" << 1 << "ann" << true << false;
        QTest::newRow("general on general") << 307 << 1 << "bob" << 1 << "ann" << true << true;
        QTest::newRow("general on guest") << 307 << 1 << "bob" << 2 << "gus" << true << true;
        QTest::newRow("admin on general") << 307 << 0 << "adm" << 1 << "ann" << true << true;
        QTest::newRow("guest reads admin row") << 307 << 2 << "gus" << 0 << "adm" << true << false;
        QTest::newRow("power user") << 307 << 99 << "pow" << 0 << "adm" << true << true;
        QTest::newRow("unknown owner class") << 307 << 1 << "bob" << -1 << "ann" << true << false;
        QTest::newRow("owner name differs in case") << 0x3 << 2 << "Ann" << 2 << "ann" << false
                                                    << false;
        // Authority 0 denies the owner and class 0 alike.
        QTest::newRow("authority 0, owner") << 0 << 2 << "ann" << 2 << "ann" << false << false;
        QTest::newRow("authority 0, admin") << 0 << 0 << "adm" << 2 << "ann" << false << false;
        // Class 99 gets both rights for any authority of 0 or more, even 0, and nothing for a
        // negative one such as -1 or -11.
        QTest::newRow("authority 0, power user") << 0 << 99 << "pow" << 2 << "ann" << true << true;
        QTest::newRow("-1, power user") << -1 << 99 << "pow" << 2 << "ann" << false << false;
        QTest::newRow("-11, power user") << -11 << 99 << "pow" << 2 << "ann" << false << false;
        QTest::newRow("-1, owner") << -1 << 2 << "ann" << 2 << "ann" << false << false;
        // 0x200 alone gives write but not read, so the two checks are decided separately.
        QTest::newRow("others write") << 0x200 << 2 << "gus" << 0 << "adm" << false << true;
        QTest::newRow("class bits, same class") << 0x30 << 2 << "gus" << 2 << "ann" << true << true;
        QTest::newRow("owner bits only, not owner") << 0x3 << 0 << "adm" << 2 << "ann" << false
                                                    << false;
    }

    void rights()
    {
        QFETCH(int, authority);
        QFETCH(int, actorClass);
        QFETCH(QString, actor);
        QFETCH(int, ownerClass);
        QFETCH(QString, owner);
        QFETCH(bool, read);
        QFETCH(bool, write);
        QCOMPARE(canRead(authority, actorClass, actor, ownerClass, owner), read);
        QCOMPARE(canWrite(authority, actorClass, actor, ownerClass, owner), write);
    }

    void credentialRecipe_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("userClass");
        QTest::addColumn<QString>("credential");
        // Expected values computed independently: sha1(name + password + salt + class).
        QTest::newRow("class 1") << "alice" << "secret" << "1"
                                 << "5557358408850bdc98fa097409deacc6b0161801";
        QTest::newRow("class 2 differs") << "alice" << "secret" << "2"
                                         << "1e175b68ea08962d61a85728c0ef2daf27da9fb1";
        // Non-ASCII name and password, and a user class of more than one digit.
        QTest::newRow("UTF-8") << QStringLiteral("J\u00fcrgen") << QStringLiteral("p\u00e4ssword")
                               << "99" << "d572dfc3d6550747485e4a9b56680ba770231ee3";
        QTest::newRow("empty password") << "bob" << "" << "0"
                                        << "c46260b0d20481639bfb4d8e2fbc132bce7916a4";
    }

    void credentialRecipe()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, userClass);
        QFETCH(QString, credential);
        // The salt is passed in, so the digest is fixed and can be compared with precomputed
        // values.
        QCOMPARE(makeCredentialWithSalt(name, password, userClass, "Ab3#xY9!q"), credential);
    }

    void credentialDependsOnSalt()
    {
        // Changing one salt character must change the digest.
        QVERIFY(makeCredentialWithSalt("alice", "secret", "1", "Ab3#xY9!q")
                != makeCredentialWithSalt("alice", "secret", "1", "Ab3#xY9!r"));
    }

    void credentialForm_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isForm");
        const QString lower = QStringLiteral("5557358408850bdc98fa097409deacc6b0161801");
        // A credential form is exactly 40 hex digits in any case; one digit more or fewer, a
        // non-hex letter or a trailing newline fails.
        QTest::newRow("lower case") << lower << true;
        QTest::newRow("upper case") << lower.toUpper() << true;
        QTest::newRow("mixed case") << QStringLiteral("5557358408850BDC98fa097409DEacc6b0161801")
                                    << true;
        QTest::newRow("39 digits") << lower.left(39) << false;
        QTest::newRow("41 digits") << lower + '0' << false;
        QTest::newRow("a g") << QStringLiteral("g") + lower.mid(1) << false;
        QTest::newRow("trailing newline") << lower.left(39) + '\n' << false;
        QTest::newRow("40 digits and newline") << lower + '\n' << false;
        QTest::newRow("empty") << QString() << false;
    }

    void credentialForm()
    {
        QFETCH(QString, text);
        QFETCH(bool, isForm);
        QCOMPARE(isCredentialForm(text), isForm);
    }
};

QTEST_GUILESS_MAIN(TestAuthority)
#include "tst_authority.moc"
