// Server messages in the data error boxes read as the server wrote them: a trigger's exception
// text comes in UTF-8 (metadata), whatever character set the destination connection names.
#include <QComboBox>
#include <QToolButton>
#include <QtTest>

#include "core/cifrado.h"
#include "db/database.h"
#include "fixtures/fixtures.h"
#include "principal/busqueda_compania.h"
#include "principal/fprincipal.h"
#include "tests/support/message_recorder.h"
#include "tests/support/server_temp_dir.h"

namespace {

const std::string kUser = "OPERADOR";
const std::string kPassword = "Clave1";

} // namespace

class TestMensajesServidor : public QObject {
    Q_OBJECT

    fixtures::TestServer server = fixtures::TestServer::fromEnvironment();
    ServerTempDir tmp;
    std::string origen, destino; // server entries

    void execute(const std::string& entry, const std::string& sql) const
    {
        db::Database d;
        d.setPath(entry + "/datos/003/tavlora.fdb");
        d.params().set("User_Name", "SYSDBA");
        d.params().set("password", server.sysdbaPassword);
        d.execute(sql);
    }

private slots:
    void initTestCase()
    {
        fixtures::createUser(server, kUser, kPassword);
        fixtures::ServerOptions a, b;
        a.rowsPerKind = b.rowsPerKind = 4;
        b.originHalf = false;
        fixtures::buildServer(tmp.path() / "A", a);
        fixtures::buildServer(tmp.path() / "B", b);
        origen = server.entry(tmp.path() / "A");
        destino = server.entry(tmp.path() / "B");
        // Sent as UTF-8 bytes, as a DBA's tool would: the server keeps metadata in UTF-8.
        execute(destino, "CREATE EXCEPTION E_AUDITORIA 'No se permite el cambio: regla de auditor\xC3\xAD" "a (a\xC3\xB1o 2026)'");
        execute(destino, "GRANT USAGE ON EXCEPTION E_AUDITORIA TO PUBLIC");
        execute(destino, "CREATE TRIGGER T_AUDITORIA FOR ARTICULO BEFORE UPDATE AS BEGIN "
                         "IF (NEW.ARTI_COD = 'ART-000002') THEN EXCEPTION E_AUDITORIA; END");
    }

    void triggerTextKeepsItsAccents()
    {
        MessageRecorder rec;
        Tfprincipal w;
        w.FServidorOrigen = origen;
        w.FUsuarioOrigen = kUser;
        w.FClaveOrigen = Cifrar(kPassword);
        w.FServidorDestino = destino;
        w.FUsuarioDestino = kUser;
        w.FClaveDestino = Cifrar(kPassword);
        w.LCiaOri->setKeyValue("003");
        w.LCiaDes->setKeyValue("003");
        w.Tipo->setCurrentIndex(2); // ARTICULOS
        w.show();
        rec.clear();
        QTest::mouseClick(w.SpeedButton1, Qt::LeftButton);
        const QString dicho = QString::fromUtf8("regla de auditoría (año 2026)");
        int cajas = 0;
        for (const auto& box : rec.boxes()) {
            if (box.kind == MessageRecorder::Kind::Beep || !box.text.contains(QLatin1String("E_AUDITORIA")))
                continue;
            ++cajas;
            QVERIFY2(box.text.contains(dicho), qPrintable(box.text));
            QVERIFY2(!box.text.contains(QChar(0xC3)), qPrintable(box.text)); // no "Ã" of UTF-8 read as 1252
        }
        QCOMPARE(cajas, 2); // the message box and the error dialog
    }
};

QTEST_MAIN(TestMensajesServidor)
#include "test_mensajes_servidor.moc"
