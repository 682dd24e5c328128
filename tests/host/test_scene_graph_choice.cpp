// How the program chooses the renderer of its window: which OpenGL renderers draw with the CPU,
// and the choice made from the environment and what draws by default.
#include "platform/graphics_device.h"
#include "ui/window/scene_graph_choice.h"

#include <QTest>

using namespace beamup;

Q_DECLARE_METATYPE(beamup::GraphicsDevice)

class TestSceneGraphChoice : public QObject {
    Q_OBJECT

private slots:
    void softwareRenderer_data()
    {
        QTest::addColumn<QString>("renderer");
        QTest::addColumn<bool>("software");

        QTest::newRow("llvmpipe") << "llvmpipe (LLVM 15.0.6, 256 bits)" << true;
        QTest::newRow("softpipe") << "softpipe" << true;
        QTest::newRow("swrast") << "Mesa DRI swrast" << true;
        QTest::newRow("classic software rasterizer") << "Software Rasterizer" << true;
        QTest::newRow("lavapipe through zink") << "zink (Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE)))" << true;
        QTest::newRow("lavapipe by name") << "Vulkan lavapipe" << true;
        QTest::newRow("Windows' own") << "GDI Generic" << true;
        QTest::newRow("WARP under OpenGL on Direct3D 12") << "D3D12 (Microsoft Basic Render Driver)" << true;
        QTest::newRow("upper case") << "LLVMPIPE" << true;
        QTest::newRow("Intel") << "Mesa Intel(R) UHD Graphics 620 (KBL GT2)" << false;
        QTest::newRow("AMD") << "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)" << false;
        QTest::newRow("NVIDIA") << "NVIDIA GeForce RTX 3060/PCIe/SSE2" << false;
        QTest::newRow("a virtual machine's host card") << "virgl (NVIDIA GeForce GTX 1080)" << false;
        QTest::newRow("a GPU through Direct3D 12") << "D3D12 (NVIDIA GeForce RTX 3060)" << false;
        QTest::newRow("empty") << "" << false;
    }

    void softwareRenderer()
    {
        QFETCH(QString, renderer);
        QFETCH(bool, software);
        QCOMPARE(GraphicsDevice::isSoftwareRenderer(renderer), software);
    }

    void choice_data()
    {
        QTest::addColumn<QStringList>("variables"); // name=value pairs
        QTest::addColumn<GraphicsDevice>("device");
        QTest::addColumn<bool>("software");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("asked"); // whether the device was looked at

        const GraphicsDevice llvmpipe{.api = "OpenGL", .name = "llvmpipe (LLVM 15.0.6, 256 bits)", .software = true};
        const GraphicsDevice card{.api = "OpenGL", .name = "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", .software = false};
        QTest::newRow("a software rasteriser")
            << QStringList() << llvmpipe << true
            << "drawing with the software renderer: OpenGL here is llvmpipe (LLVM 15.0.6, 256 bits)" << true;
        QTest::newRow("no OpenGL") << QStringList() << GraphicsDevice{.api = "OpenGL", .name = ""} << true
                                   << "drawing with the software renderer: no OpenGL here" << true;
        QTest::newRow("WARP") << QStringList()
                              << GraphicsDevice{.api = "Direct3D", .name = "Microsoft Basic Render Driver", .software = true}
                              << true << "drawing with the software renderer: Direct3D here is Microsoft Basic Render Driver"
                              << true;
        QTest::newRow("a graphics card") << QStringList() << card << false
                                         << "drawing with OpenGL: Mesa Intel(R) UHD Graphics 620 (KBL GT2)" << true;
        QTest::newRow("the user asks for the default") << QStringList{"QT_QUICK_BACKEND=rhi"} << llvmpipe << false
                                                       << "drawing as QT_QUICK_BACKEND=rhi asks" << false;
        QTest::newRow("the user asks for software on a card")
            << QStringList{"QT_QUICK_BACKEND=software"} << card << false << "drawing as QT_QUICK_BACKEND=software asks"
            << false;
        QTest::newRow("the older variable") << QStringList{"QMLSCENE_DEVICE=softwarecontext"} << llvmpipe << false
                                            << "drawing as QMLSCENE_DEVICE=softwarecontext asks" << false;
        QTest::newRow("the user names a graphics API") << QStringList{"QSG_RHI_BACKEND=opengl"} << llvmpipe << false
                                                       << "drawing as QSG_RHI_BACKEND=opengl asks" << false;
        QTest::newRow("the user names an adapter") << QStringList{"QT_D3D_ADAPTER_INDEX=1"} << llvmpipe << false
                                                   << "drawing as QT_D3D_ADAPTER_INDEX=1 asks" << false;
        QTest::newRow("set but empty") << QStringList{"QT_QUICK_BACKEND="} << llvmpipe << true
                                       << "drawing with the software renderer: OpenGL here is llvmpipe (LLVM 15.0.6, 256 bits)"
                                       << true;
        QTest::newRow("another variable") << QStringList{"QT_QPA_PLATFORM=xcb"} << card << false
                                          << "drawing with OpenGL: Mesa Intel(R) UHD Graphics 620 (KBL GT2)" << true;
    }

    void choice()
    {
        QFETCH(QStringList, variables);
        QFETCH(GraphicsDevice, device);
        QFETCH(bool, software);
        QFETCH(QString, reason);
        QFETCH(bool, asked);
        QProcessEnvironment environment;
        for (const QString &variable : variables)
            environment.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
        bool looked = false;
        const SceneGraphChoice choice = SceneGraphChoice::of(environment, [&] {
            looked = true;
            return device;
        });
        QCOMPARE(choice.software, software);
        QCOMPARE(choice.reason, reason);
        QCOMPARE(looked, asked);
    }
};

QTEST_GUILESS_MAIN(TestSceneGraphChoice)
#include "test_scene_graph_choice.moc"
