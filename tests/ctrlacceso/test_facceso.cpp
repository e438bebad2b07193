#include <QtTest>

#include <QAbstractItemView>
#include <QApplication>
#include <QScreen>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

#include <memory>
#include <string>

#include "core/cp1252.h"
#include "core/cifrado.h"
#include "ctrlacceso/facceso.h"
#include "ctrlacceso/inicio_sesion.h"
#include "db/database.h"
#include "db/editable_row.h"
#include "db/error.h"
#include "fixtures/fixtures.h"
#include "principal/fprincipal.h"
#include "tests/support/fake_listener.h"
#include "tests/support/message_recorder.h"
#include "tests/support/server_temp_dir.h"
#include "tests/support/text_fit.h"

// The sign-in window driven with real keys against the private test server: servers A (origin
// data) and B, users ANA and BETO who may read usuario, NOLEE who may connect but not read it.
class TestFacceso : public QObject {
    Q_OBJECT

    std::unique_ptr<ServerTempDir> tmp_;
    fixtures::TestServer server_;
    QString entradaA_, entradaB_;
    std::unique_ptr<MessageRecorder> cajas_;
    std::unique_ptr<Tfprincipal> main_;
    QPointer<Tfacceso> dlg_;
    QByteArray registro_; // the installation that offers A and B

    // A fresh installation offering `entradas`, read by the next windows created.
    void instalacion(const std::vector<std::string>& entradas, const QString& nombre)
    {
        const auto dir = tmp_->path() / nombre.toStdString();
        const auto registro = dir.string() + ".reg";
        fixtures::buildInstallation(dir, entradas, registro);
        qputenv("ENVIO_REGISTRY", QByteArray::fromStdString(registro));
    }

    void crearVentanas()
    {
        main_ = std::make_unique<Tfprincipal>();
        dlg_ = new Tfacceso(main_.get(), main_.get());
        cajas_->clear();
    }

    // Shows the window as the operator sees it: active, the focus where activation put it.
    bool mostrar()
    {
        dlg_->show();
        return QTest::qWaitForWindowActive(dlg_);
    }

    static QWidget* foco() { return QApplication::focusWidget(); }
    static void tecla(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier)
    {
        QTest::keyClick(foco(), k, m);
    }
    // Replaces the text of the focused field by typing.
    static void teclear(const QString& texto)
    {
        QTest::keyClick(foco(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(foco(), Qt::Key_Delete);
        QTest::keyClicks(foco(), texto);
    }

    // Origin fields typed; the Tab out of TClave runs the origin step.
    void origen(const QString& usuario, const QString& clave)
    {
        QCOMPARE(foco(), static_cast<QWidget*>(dlg_->Tusua));
        teclear(usuario);
        tecla(Qt::Key_Tab);
        teclear(clave);
        tecla(Qt::Key_Tab);
    }

    // From ServidorDes: the destination fields typed, the focus left in TClavedes.
    void destino(const QString& servidor, const QString& usuario, const QString& clave)
    {
        QCOMPARE(foco(), static_cast<QWidget*>(dlg_->ServidorDes));
        teclear(servidor);
        tecla(Qt::Key_Tab);
        teclear(usuario);
        tecla(Qt::Key_Tab);
        teclear(clave);
    }

    QLabel* estado() const { return dlg_->findChild<QLabel*>(QStringLiteral("Panel2")); }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("ENVIO_TEST_SERVER"))
            QFAIL("needs the private test server (scripts/run-tests.sh starts it)");
        server_ = fixtures::TestServer::fromEnvironment();
        tmp_ = std::make_unique<ServerTempDir>();
        QVERIFY(tmp_->isValid());
        fixtures::ServerOptions o;
        o.rowsPerKind = 0;
        o.lookupUsers = {"ANA", "BETO"};
        fixtures::buildServer(tmp_->path() / "srvA", o);
        o.originHalf = false;
        fixtures::buildServer(tmp_->path() / "srvB", o);
        fixtures::createUser(server_, "ANA", "claveAna");
        fixtures::createUser(server_, "BETO", "claveBeto");
        fixtures::createUser(server_, "NOLEE", "claveNolee");
        entradaA_ = QString::fromStdString(server_.entry(tmp_->path() / "srvA"));
        entradaB_ = QString::fromStdString(server_.entry(tmp_->path() / "srvB"));
        instalacion({entradaA_.toStdString(), entradaB_.toStdString()}, "instalacion");
        registro_ = qgetenv("ENVIO_REGISTRY");
    }

    void init()
    {
        cajas_ = std::make_unique<MessageRecorder>();
        crearVentanas();
    }

    void cleanup()
    {
        delete dlg_.data();
        main_.reset();
        cajas_.reset();
    }

    // Every caption whole at the designed places and sizes, the status panel with each text it
    // shows.
    void textosCaben_data()
    {
        QTest::addColumn<QString>("texto");
        QTest::newRow("como se crea") << "";
        QTest::newRow("origen") << "Conectando con el servidor origen";
        QTest::newRow("destino") << "Conectando con el servidor Destino";
    }
    void textosCaben()
    {
        QFETCH(QString, texto);
        if (!texto.isEmpty())
            estado()->setText(texto);
        const QStringList cut = textsThatDoNotFit(dlg_);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
    }

    void disposicion_data()
    {
        QTest::addColumn<QString>("nombre");
        QTest::addColumn<QString>("padre");
        QTest::addColumn<QRect>("geometria");
        QTest::addColumn<QString>("texto");
        QTest::newRow("Panel1") << "Panel1" << "" << QRect(0, 0, 389, 277) << "";
        QTest::newRow("Image1") << "Image1" << "Panel1" << QRect(16, 16, 121, 81) << "";
        QTest::newRow("Image2") << "Image2" << "Panel1" << QRect(17, 151, 110, 72) << "";
        QTest::newRow("Label9") << "Label9" << "Panel1" << QRect(152, 250, 121, 13) << "*";
        QTest::newRow("Label10") << "Label10" << "Panel1" << QRect(272, 250, 89, 13) << "*";
        QTest::newRow("Panel3") << "Panel3" << "Panel1" << QRect(152, 4, 217, 245) << "";
        QTest::newRow("GroupBox1") << "GroupBox1" << "Panel3" << QRect(8, 2, 201, 81) << "Origen:";
        QTest::newRow("GroupBox2") << "GroupBox2" << "Panel3" << QRect(9, 82, 201, 81) << "Destino:";
        QTest::newRow("Label1") << "Label1" << "GroupBox1" << QRect(16, 16, 48, 13) << "Servidor : ";
        QTest::newRow("Label3") << "Label3" << "GroupBox1" << QRect(16, 40, 45, 13) << "Usuario : ";
        QTest::newRow("Label4") << "Label4" << "GroupBox1" << QRect(17, 64, 36, 13) << "Clave : ";
        QTest::newRow("Label5") << "Label5" << "GroupBox2" << QRect(16, 16, 48, 13) << "Servidor : ";
        QTest::newRow("Label6") << "Label6" << "GroupBox2" << QRect(16, 40, 45, 13) << "Usuario : ";
        QTest::newRow("Label7") << "Label7" << "GroupBox2" << QRect(17, 64, 36, 13) << "Clave : ";
        QTest::newRow("Servidor") << "Servidor" << "GroupBox1" << QRect(76, 8, 120, 21) << "";
        QTest::newRow("Tusua") << "Tusua" << "GroupBox1" << QRect(76, 32, 97, 21) << "";
        QTest::newRow("TClave") << "TClave" << "GroupBox1" << QRect(76, 56, 97, 21) << "";
        QTest::newRow("ServidorDes") << "ServidorDes" << "GroupBox2" << QRect(76, 8, 120, 21) << "";
        QTest::newRow("TUsuades") << "TUsuades" << "GroupBox2" << QRect(76, 32, 97, 21) << "";
        QTest::newRow("TClavedes") << "TClavedes" << "GroupBox2" << QRect(76, 56, 97, 21) << "";
        QTest::newRow("SpeedButton1") << "SpeedButton1" << "Panel3" << QRect(18, 166, 63, 53) << "F2: &Entrar";
        QTest::newRow("SpeedButton2") << "SpeedButton2" << "Panel3" << QRect(138, 166, 63, 53) << "ESC: &Salir";
        QTest::newRow("Panel2") << "Panel2" << "Panel3" << QRect(8, 221, 201, 20) << "Conectando con el servidor";
    }
    void disposicion()
    {
        QFETCH(QString, nombre);
        QFETCH(QString, padre);
        QFETCH(QRect, geometria);
        QFETCH(QString, texto);
        QCOMPARE(dlg_->windowTitle(), QStringLiteral("Control de acceso"));
        QCOMPARE(dlg_->size(), QSize(389, 277));
        auto* w = dlg_->findChild<QWidget*>(nombre);
        QVERIFY2(w, qPrintable(nombre));
        QCOMPARE(w->parentWidget()->objectName(), padre.isEmpty() ? QString() : padre);
        if (padre.isEmpty())
            QCOMPARE(w->parentWidget(), static_cast<QWidget*>(dlg_.data()));
        QCOMPARE(w->geometry(), geometria);
        QString actual;
        if (auto* l = qobject_cast<QLabel*>(w))
            actual = l->text();
        else if (auto* g = qobject_cast<QGroupBox*>(w))
            actual = g->title();
        else if (auto* b = qobject_cast<QToolButton*>(w))
            actual = b->text();
        if (texto == "*")
            QVERIFY(!actual.isEmpty());
        else
            QCOMPARE(actual, texto);
    }

    // The frame's top line runs above the "Servidor :" labels, never through them.
    void marcoPorEncimaDeLasEtiquetas()
    {
        QVERIFY(mostrar());
        for (QGroupBox* g : {dlg_->GroupBox1, dlg_->GroupBox2}) {
            const QImage imagen = g->grab().toImage();
            // Right of the server field and of the caption: the frame's top line is the first
            // thing drawn there from the top.
            const int x = imagen.width() - 3;
            const QRgb fondo = imagen.pixel(x, 0);
            int linea = -1;
            for (int y = 0; y < imagen.height() && linea < 0; ++y)
                if (imagen.pixel(x, y) != fondo)
                    linea = y;
            QVERIFY2(linea >= 0, qPrintable(g->objectName()));
            for (QLabel* l : g->findChildren<QLabel*>())
                QVERIFY2(linea < l->geometry().top(),
                         qPrintable(QStringLiteral("%1: line at %2, %3 from %4")
                                        .arg(g->objectName()).arg(linea).arg(l->objectName()).arg(l->geometry().top())));
        }
    }

    void controles()
    {
        QVERIFY(!estado()->isVisibleTo(dlg_));
        for (QToolButton* b : {dlg_->SpeedButton1, dlg_->SpeedButton2}) {
            QCOMPARE(b->focusPolicy(), Qt::NoFocus);
            QVERIFY(b->autoRaise());
            QCOMPARE(b->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
            QVERIFY(!b->icon().isNull());
        }
        for (auto* l : {dlg_->Image1, dlg_->Image2})
            QVERIFY(!l->pixmap().isNull());
        QVERIFY(mostrar());
        // One '*' per typed character.
        QTest::keyClicks(dlg_->TClave, QStringLiteral("abc"));
        QCOMPARE(dlg_->TClave->displayText(), QStringLiteral("***"));
        QCOMPARE(dlg_->TClave->text(), QStringLiteral("abc"));
        QTest::keyClicks(dlg_->TClavedes, QStringLiteral("xy"));
        QCOMPARE(dlg_->TClavedes->displayText(), QStringLiteral("**"));
    }

    void listaDeServidores_data()
    {
        QTest::addColumn<QStringList>("entradas");
        QTest::newRow("dos") << QStringList{"srv1:/a", "srv2:/b"};
        QTest::newRow("vacia") << QStringList{};
        QTest::newRow("windows-1252") << QStringList{QStringLiteral("Año:/señal"), "otro:/x"};
    }
    void listaDeServidores()
    {
        QFETCH(QStringList, entradas);
        std::vector<std::string> bytes;
        for (const QString& e : entradas)
            bytes.push_back(toCp1252(e));
        instalacion(bytes, QStringLiteral("lista_") + QTest::currentDataTag());
        delete dlg_.data();
        dlg_ = new Tfacceso(main_.get(), main_.get()); // reads the list when created
        qputenv("ENVIO_REGISTRY", registro_);
        QVERIFY2(cajas_->texts().isEmpty(), qPrintable(cajas_->texts().join('\n')));
        QCOMPARE(dlg_->FServidores, bytes);
        QVERIFY(!dlg_->FOrigenValidado);
        for (QComboBox* c : {dlg_->Servidor, dlg_->ServidorDes}) {
            QCOMPARE(c->count(), entradas.size());
            for (int i = 0; i < entradas.size(); ++i)
                QCOMPARE(c->itemText(i), entradas[i]);
            QCOMPARE(c->currentIndex(), entradas.isEmpty() ? -1 : 0);
            QCOMPARE(c->currentText(), entradas.isEmpty() ? QString() : entradas[0]);
        }
    }

    // Two long entries alike but for a middle part: the open list shows both whole, each has
    // its whole text as a tooltip, and so has the field with the chosen one.
    void entradasLargasParecidas()
    {
        const QStringList entradas{QStringLiteral("192.168.1.10/3050:D:/Tavlora2012/contabilidad"),
                                   QStringLiteral("192.168.1.11/3050:D:/Tavlora2012/contabilidad")};
        instalacion({toCp1252(entradas[0]), toCp1252(entradas[1])}, QStringLiteral("largas"));
        delete dlg_.data();
        dlg_ = new Tfacceso(main_.get(), main_.get());
        qputenv("ENVIO_REGISTRY", registro_);
        QVERIFY(mostrar());
        for (QComboBox* c : {dlg_->Servidor, dlg_->ServidorDes}) {
            QCOMPARE(c->toolTip(), entradas[0]);
            c->showPopup();
            QAbstractItemView* vista = c->view();
            QTRY_VERIFY(vista->isVisible());
            QCOMPARE(vista->textElideMode(), Qt::ElideNone);
            for (int i = 0; i < entradas.size(); ++i) {
                QCOMPARE(c->itemData(i, Qt::ToolTipRole).toString(), entradas[i]);
                const QRect celda = vista->visualRect(c->model()->index(i, 0));
                QVERIFY2(celda.width() >= vista->fontMetrics().horizontalAdvance(entradas[i]),
                         qPrintable(QStringLiteral("%1 px for %2").arg(celda.width()).arg(entradas[i])));
            }
            QVERIFY(vista->window()->width() <= c->screen()->availableGeometry().width());
            c->hidePopup();
            c->setCurrentIndex(1);
            QCOMPARE(c->toolTip(), entradas[1]);
        }
    }

    void primerFocoEnUsuario()
    {
        QVERIFY(mostrar());
        QCOMPARE(foco(), static_cast<QWidget*>(dlg_->Tusua));
    }

    // Enter inserts nothing, moves along the tab order, wraps from TClavedes to Servidor,
    // and leaving TClavedes connects nothing.
    void enterRecorreElOrden()
    {
        QVERIFY(mostrar());
        QTest::keyClicks(foco(), QStringLiteral("ana"));
        const QList<QWidget*> orden{dlg_->TClave,    dlg_->ServidorDes, dlg_->TUsuades,
                                    dlg_->TClavedes, dlg_->Servidor,    dlg_->Tusua};
        for (QWidget* siguiente : orden) {
            if (foco() == dlg_->TClave)
                QTest::keyClicks(foco(), QStringLiteral("claveAna"));
            tecla(Qt::Key_Return);
            QCOMPARE(foco(), siguiente);
        }
        tecla(Qt::Key_Enter); // the keypad's Enter does the same
        QCOMPARE(foco(), static_cast<QWidget*>(dlg_->TClave));
        QVERIFY2(cajas_->texts().isEmpty(), qPrintable(cajas_->texts().join('\n')));
        QCOMPARE(dlg_->Tusua->text(), QStringLiteral("ana"));
        QCOMPARE(dlg_->Servidor->count(), 2); // Enter added nothing to the lists
        QCOMPARE(dlg_->ServidorDes->count(), 2);
        QVERIFY(dlg_->FOrigenValidado);  // leaving TClave ran the origin step
        QVERIFY(!main_->DbGeneraldes.connected());
        QVERIFY(dlg_->isVisible());
        QCOMPARE(dlg_->result(), 0);
    }

    // With the client's credential variables set to the server's SYSDBA, an empty password
    // (or user and password both empty) is refused, in the window as in the step below it.
    void claveVaciaNoUsaLasDelCliente_data()
    {
        QTest::addColumn<QString>("usuario");
        QTest::newRow("sysdba sin clave") << "sysdba";
        QTest::newRow("todo vacio") << "";
    }
    void claveVaciaNoUsaLasDelCliente()
    {
        QFETCH(QString, usuario);
        qputenv("ISC_USER", "SYSDBA");
        qputenv("ISC_PASSWORD", QByteArray::fromStdString(server_.sysdbaPassword));
        QVERIFY(mostrar());
        origen(usuario, QString());
        QCOMPARE(cajas_->messages(),
                 QStringList{QStringLiteral("El nombre de Usuario o la clave son incorrectas.")});
        QVERIFY(!dlg_->FOrigenValidado);
        QVERIFY(!main_->DbGeneral.connected());
        QCOMPARE(main_->FUsuarioOrigen, std::string());

        // The step itself, without the window.
        qputenv("ISC_USER", "SYSDBA");
        qputenv("ISC_PASSWORD", QByteArray::fromStdString(server_.sysdbaPassword));
        db::Database general;
        std::string u, c, s;
        db::RowProvider proveedor(general);
        db::EditableRow fila;
        fila.setProvider(&proveedor);
        QVERIFY_THROWS_EXCEPTION(db::Error, iniciarSesion(general, entradaA_.toStdString(), usuario.toStdString(), "",
                                                          {u, c, s}, fila));
        QVERIFY(!general.connected());
        QVERIFY(u.empty() && c.empty());
        QVERIFY(!qEnvironmentVariableIsSet("ISC_PASSWORD"));
    }

    void claveDeOrigenIncorrecta()
    {
        QVERIFY(mostrar());
        origen(QStringLiteral("ana"), QStringLiteral("equivocada"));
        QCOMPARE(cajas_->messages(),
                 QStringList{QStringLiteral("El nombre de Usuario o la clave son incorrectas.")});
        QVERIFY(estado()->isVisible());
        QCOMPARE(estado()->text(), QStringLiteral("Conectando con el servidor origen"));
        QVERIFY(!dlg_->FOrigenValidado);
        QVERIFY(!main_->DbGeneral.connected());
        QCOMPARE(main_->FUsuarioOrigen, std::string());
        QCOMPARE(foco(), static_cast<QWidget*>(dlg_->ServidorDes));
        QVERIFY(dlg_->isVisible());

        // A validated origin stays validated when a later origin step fails.
        tecla(Qt::Key_Tab, Qt::ShiftModifier);
        teclear(QStringLiteral("claveAna"));
        tecla(Qt::Key_Tab);
        QVERIFY(dlg_->FOrigenValidado);
        QVERIFY(!estado()->isVisible());
        tecla(Qt::Key_Tab, Qt::ShiftModifier);
        teclear(QStringLiteral("otra"));
        tecla(Qt::Key_Tab);
        QCOMPARE(cajas_->messages().size(), 2);
        QVERIFY(dlg_->FOrigenValidado);
        QVERIFY(estado()->isVisible());
        QCOMPARE(Descifrar(main_->FClaveOrigen), std::string("claveAna"));
    }

    // The real path: exec(), the origin step, then the destination step by F2, by the button
    // or by Alt+E; F2 with Shift, Ctrl or Alt held does nothing.
    void entradaCompletaTerminaConOk_data()
    {
        QTest::addColumn<int>("como");
        QTest::newRow("F2") << 0;
        QTest::newRow("clic") << 1;
        QTest::newRow("Alt+E") << 2;
    }
    void entradaCompletaTerminaConOk()
    {
        QFETCH(int, como);
        int resultado = -1;
        bool recorrido = false, nadaConModificadores = false;
        QTimer::singleShot(0, this, [&] {
            if (QTest::qWaitForWindowActive(dlg_)) {
                origen(QStringLiteral("ana"), QStringLiteral("claveAna"));
                destino(entradaB_, QStringLiteral("beto"), QStringLiteral("claveBeto"));
                for (auto m : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier})
                    tecla(Qt::Key_F2, m);
                nadaConModificadores = !main_->DbGeneraldes.connected() && dlg_->isVisible();
                recorrido = true;
                if (como == 0)
                    tecla(Qt::Key_F2);
                else if (como == 1)
                    QTest::mouseClick(dlg_->SpeedButton1, Qt::LeftButton);
                else // an accelerator clicks its button with a short animation
                    tecla(Qt::Key_E, Qt::AltModifier);
                QTRY_VERIFY(!dlg_ || !dlg_->isVisible());
            }
            if (dlg_ && dlg_->isVisible())
                dlg_->done(-2); // never leave the test hanging
        });
        resultado = dlg_->exec();
        QVERIFY(recorrido);
        QVERIFY(nadaConModificadores);
        QVERIFY2(cajas_->texts().isEmpty(), qPrintable(cajas_->texts().join('\n')));
        QCOMPARE(resultado, int(QDialog::Accepted));
        QVERIFY(dlg_.isNull()); // freed once closed with a result
        QCOMPARE(main_->FUsuarioOrigen, std::string("ANA"));
        QCOMPARE(main_->FUsuarioDestino, std::string("BETO"));
        QVERIFY(main_->FClaveOrigen != "claveAna");
        QCOMPARE(Descifrar(main_->FClaveOrigen), std::string("claveAna"));
        QVERIFY(main_->FClaveDestino != "claveBeto");
        QCOMPARE(Descifrar(main_->FClaveDestino), std::string("claveBeto"));
        QCOMPARE(main_->FServidorOrigen, entradaA_.toStdString());
        QCOMPARE(main_->FServidorDestino, entradaB_.toStdString());
        QVERIFY(main_->DbGeneral.connected());
        QVERIFY(main_->DbGeneraldes.connected());
        QCOMPARE(main_->DbGeneraldes.path(), entradaB_.toStdString() + "/datos/general.fdb");
    }

    // F2 while the origin was never validated connects the destination and stays open. The
    // lookup needs the origin's database: reachable with the settings it holds, or not.
    void f2SinOrigenValidado_data()
    {
        QTest::addColumn<bool>("origenAlcanzable");
        QTest::newRow("origen alcanzable") << true;
        QTest::newRow("origen inalcanzable") << false;
    }
    void f2SinOrigenValidado()
    {
        QFETCH(bool, origenAlcanzable);
        if (origenAlcanzable) {
            main_->DbGeneral.setPath(entradaA_.toStdString() + "/datos/general.fdb");
            main_->DbGeneral.params().set("User_Name", "SYSDBA");
            main_->DbGeneral.params().set("password", server_.sysdbaPassword);
        } else {
            // Stands for the designed "C:\..." path, without a host name lookup.
            main_->DbGeneral.setPath("127.0.0.1/1:/nada/general.fdb");
        }
        QVERIFY(mostrar());
        for (int i = 0; i < 4; ++i) // back from Tusua to ServidorDes, TClave left alone
            tecla(Qt::Key_Tab, Qt::ShiftModifier);
        destino(entradaB_, QStringLiteral("beto"), QStringLiteral("claveBeto"));
        tecla(Qt::Key_Tab); // to Servidor: leaving TClavedes runs nothing
        tecla(Qt::Key_Tab);
        tecla(Qt::Key_Tab);
        QCOMPARE(foco(), static_cast<QWidget*>(dlg_->TClave));
        QVERIFY2(cajas_->texts().isEmpty(), qPrintable(cajas_->texts().join('\n')));
        tecla(Qt::Key_F2);
        QVERIFY(main_->DbGeneraldes.connected());
        QCOMPARE(main_->FUsuarioDestino, std::string("BETO"));
        QCOMPARE(Descifrar(main_->FClaveDestino), std::string("claveBeto"));
        QCOMPARE(main_->FServidorDestino, entradaB_.toStdString());
        QCOMPARE(foco(), static_cast<QWidget*>(dlg_->TClave)); // F2 moves no focus
        QVERIFY(!dlg_->FOrigenValidado);
        QVERIFY(main_->FUsuarioOrigen.empty());
        QVERIFY(dlg_->isVisible());
        QCOMPARE(dlg_->result(), 0);
        if (origenAlcanzable) {
            QVERIFY2(cajas_->texts().isEmpty(), qPrintable(cajas_->texts().join('\n')));
            QVERIFY(!estado()->isVisible());
        } else {
            QCOMPARE(cajas_->messages().size(), 1);
            QVERIFY2(cajas_->messages()[0].startsWith(
                         QStringLiteral("El equipo servidor 127.0.0.1 rechazó la conexión en el puerto 1: ")),
                     qPrintable(cajas_->messages()[0]));
            QCOMPARE(estado()->text(), QStringLiteral("Conectando con el servidor Destino"));
            QVERIFY(estado()->isVisible());
        }
    }

    // One F2 press is one destination step, one attempt and one box, from every field, with the
    // box a real modal window (it takes the activation and gives it back). The origin fields
    // are right, so that leaving TClave afterwards signs in silently.
    void unaTeclaF2UnPaso_data()
    {
        QTest::addColumn<QString>("campo");
        for (const char* c : {"Servidor", "Tusua", "TClave", "ServidorDes", "TUsuades", "TClavedes"})
            QTest::newRow(c) << QString::fromLatin1(c);
    }
    void unaTeclaF2UnPaso()
    {
        QFETCH(QString, campo);
        cajas_->onBox = showRealBox;
        QVERIFY(mostrar());
        dlg_->Tusua->setText(QStringLiteral("ana"));
        dlg_->TClave->setText(QStringLiteral("claveAna"));
        dlg_->ServidorDes->setEditText(QStringLiteral("127.0.0.1/1:/nada"));
        dlg_->TUsuades->setText(QStringLiteral("beto"));
        dlg_->TClavedes->setText(QStringLiteral("claveBeto"));
        auto* w = dlg_->findChild<QWidget*>(campo);
        QVERIFY(w);
        w->setFocus(Qt::TabFocusReason);
        QCOMPARE(foco(), w);
        cajas_->clear();
        tecla(Qt::Key_F2);
        QTRY_VERIFY(dlg_->isActiveWindow());
        QTest::qWait(50); // room for a second run, were the key handled twice
        const QString fallo = QStringLiteral("El equipo servidor 127.0.0.1 rechazó la conexión en el puerto 1: no hay un "
                                             "servidor Firebird escuchando en ese puerto (¿está en marcha? ¿es ese el "
                                             "puerto?).");
        QCOMPARE(cajas_->texts(), QStringList{fallo});
        QVERIFY(!main_->DbGeneraldes.connected());
        QVERIFY(dlg_->isVisible());
    }

    // A destination that cannot be reached says why: a port nobody listens on, a port written
    // after ':', a name nobody knows.
    void servidorInalcanzable_data()
    {
        QTest::addColumn<QString>("entrada"); // %1: a port that refuses
        QTest::addColumn<QString>("mensaje");
        QTest::newRow("refused") << "127.0.0.1/%1:/srv/tavlora"
                                 << "El equipo servidor 127.0.0.1 rechazó la conexión en el puerto %1: no hay un "
                                    "servidor Firebird escuchando en ese puerto (¿está en marcha? ¿es ese el puerto?).";
        QTest::newRow("port after colon")
            << "127.0.0.1:%1:/srv/tavlora"
            << "La entrada de servidor 127.0.0.1:%1:/srv/tavlora/datos/general.fdb no es válida: el puerto se "
               "escribe tras «/», como en equipo/puerto:/dir (127.0.0.1/%1:/srv/tavlora/datos/general.fdb).";
        QTest::newRow("unknown host") << "nohay.invalid:/srv/tavlora"
                                      << "No se encontró el equipo servidor con nombre nohay.invalid: ese nombre no "
                                         "se conoce (ni en el DNS ni en /etc/hosts).";
    }
    void servidorInalcanzable()
    {
        QFETCH(QString, entrada);
        QFETCH(QString, mensaje);
        FakeListener puerto(FakeListener::Mode::Refuses);
        QVERIFY(mostrar());
        for (int i = 0; i < 4; ++i) // back from Tusua to ServidorDes
            tecla(Qt::Key_Tab, Qt::ShiftModifier);
        destino(entrada.arg(puerto.port()), QStringLiteral("beto"), QStringLiteral("claveBeto"));
        tecla(Qt::Key_F2);
        QCOMPARE(cajas_->messages(), QStringList{mensaje.arg(puerto.port())});
        QVERIFY(!main_->DbGeneraldes.connected());
        QVERIFY(dlg_->isVisible());
    }

    // A box that closes with the focus in ServidorDes gives the focus back to the origin user
    // field: the focus has left ServidorDes, so the destination user and password follow the
    // rule. The destination step fails in its lookup, after its connection.
    void salirDeServidorDesTrasUnaCaja_data()
    {
        QTest::addColumn<QString>("servidorDes");
        QTest::addColumn<bool>("copia");
        QTest::newRow("igual") << "A" << true;
        QTest::newRow("otro servidor") << "B" << false;
    }
    void salirDeServidorDesTrasUnaCaja()
    {
        QFETCH(QString, servidorDes);
        QFETCH(bool, copia);
        main_->DbGeneral.setPath("127.0.0.1/1:/nada/general.fdb");
        cajas_->onBox = showRealBox;
        QVERIFY(mostrar());
        dlg_->Tusua->setText(QStringLiteral("ana"));
        dlg_->TClave->setText(QStringLiteral("claveAna"));
        for (int i = 0; i < 4; ++i) // back from Tusua to ServidorDes, TClave left alone
            tecla(Qt::Key_Tab, Qt::ShiftModifier);
        destino(servidorDes == "A" ? entradaA_ : entradaB_, QStringLiteral("beto"),
                QStringLiteral("claveBeto"));
        tecla(Qt::Key_Tab, Qt::ShiftModifier);
        tecla(Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(foco(), static_cast<QWidget*>(dlg_->ServidorDes));
        tecla(Qt::Key_F2);
        QTRY_COMPARE(foco(), static_cast<QWidget*>(dlg_->Tusua));
        QCOMPARE(cajas_->texts().size(), 1);
        QVERIFY(main_->DbGeneraldes.connected());
        QCOMPARE(dlg_->TUsuades->text(), copia ? QStringLiteral("ana") : QString());
        QCOMPARE(dlg_->TClavedes->text(), copia ? QStringLiteral("claveAna") : QString());
    }

    void sinPermisoDeLectura()
    {
        QVERIFY(mostrar());
        origen(QStringLiteral("nolee"), QStringLiteral("claveNolee"));
        QCOMPARE(cajas_->messages().size(), 1);
        QVERIFY2(cajas_->messages()[0].contains(QStringLiteral("no permission for SELECT access")),
                 qPrintable(cajas_->messages()[0]));
        QVERIFY(!dlg_->FOrigenValidado);
        QVERIFY(estado()->isVisible());
        QCOMPARE(estado()->text(), QStringLiteral("Conectando con el servidor origen"));
        // Connected and stored before the lookup failed.
        QVERIFY(main_->DbGeneral.connected());
        QCOMPARE(main_->FUsuarioOrigen, std::string("NOLEE"));
        // The destination's lookup runs as that user too, so the window cannot end.
        destino(entradaB_, QStringLiteral("beto"), QStringLiteral("claveBeto"));
        tecla(Qt::Key_F2);
        QCOMPARE(cajas_->messages().size(), 2);
        QVERIFY(main_->DbGeneraldes.connected());
        QVERIFY(dlg_->isVisible());
        QCOMPARE(dlg_->result(), 0);
    }

    // Leaving ServidorDes mirrors the origin user and password when the servers are equal
    // byte for byte, and empties the destination ones otherwise.
    void salirDeServidorDes_data()
    {
        QTest::addColumn<QString>("servidorDes");
        QTest::addColumn<bool>("copia");
        QTest::newRow("igual") << "A" << true;
        QTest::newRow("solo cambia mayusculas") << "A mayúsculas" << false;
        QTest::newRow("otro servidor") << "B" << false;
    }
    void salirDeServidorDes()
    {
        QFETCH(QString, servidorDes);
        QFETCH(bool, copia);
        const QString texto = servidorDes == "A" ? entradaA_
                              : servidorDes == "B" ? entradaB_
                                                   : entradaA_.toUpper();
        QVERIFY(mostrar());
        origen(QStringLiteral("ana"), QStringLiteral("claveAna"));
        // First exit: both show A.
        tecla(Qt::Key_Tab);
        QCOMPARE(dlg_->TUsuades->text(), QStringLiteral("ana"));
        QCOMPARE(dlg_->TClavedes->text(), QStringLiteral("claveAna"));
        teclear(QStringLiteral("escrito"));
        tecla(Qt::Key_Tab);
        teclear(QStringLiteral("tecleada"));
        tecla(Qt::Key_Tab, Qt::ShiftModifier);
        tecla(Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(foco(), static_cast<QWidget*>(dlg_->ServidorDes));
        teclear(texto);
        QCOMPARE(dlg_->ServidorDes->currentText(), texto);
        tecla(Qt::Key_Tab);
        QCOMPARE(dlg_->TUsuades->text(), copia ? QStringLiteral("ana") : QString());
        QCOMPARE(dlg_->TClavedes->text(), copia ? QStringLiteral("claveAna") : QString());
        QVERIFY2(cajas_->texts().isEmpty(), qPrintable(cajas_->texts().join('\n')));
    }

    // Esc, Alt+S and "ESC: &Salir" request termination, which ends the modal loop with a
    // result other than OK; with Shift, Ctrl or Alt held Esc does nothing. Run inside the
    // application's own loop, as in the program: a termination request needs it.
    void salir_data()
    {
        QTest::addColumn<int>("como");
        QTest::newRow("Esc") << 0;
        QTest::newRow("Alt+S") << 1;
        QTest::newRow("clic en Salir") << 2;
    }
    void salir()
    {
        QFETCH(int, como);
        int resultado = -1;
        bool seguiaAbierta = false;
        QTimer vigia; // never leave the test hanging
        vigia.setSingleShot(true);
        connect(&vigia, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        QTimer::singleShot(0, this, [&] {
            QTimer::singleShot(0, this, [&] {
                if (!QTest::qWaitForWindowActive(dlg_))
                    return;
                for (auto m : {Qt::ControlModifier, Qt::ShiftModifier, Qt::AltModifier})
                    tecla(Qt::Key_Escape, m);
                QCoreApplication::processEvents();
                seguiaAbierta = dlg_->isVisible();
                if (como == 0)
                    tecla(Qt::Key_Escape);
                else if (como == 1)
                    tecla(Qt::Key_S, Qt::AltModifier);
                else
                    QTest::mouseClick(dlg_->SpeedButton2, Qt::LeftButton);
            });
            resultado = dlg_->exec();
        });
        vigia.start(30000);
        const int salida = QCoreApplication::exec();
        vigia.stop();
        QVERIFY(seguiaAbierta);
        QCOMPARE(salida, 0);
        QVERIFY(resultado != int(QDialog::Accepted));
        QVERIFY(resultado != -1);
        QVERIFY(cajas_->texts().isEmpty());
    }
};

QTEST_MAIN(TestFacceso)
#include "test_facceso.moc"
