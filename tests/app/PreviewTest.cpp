// The preview reader: our own uncompressed documents in every depth and
// colour mode, short data, run-length data, and the files a real run salvages.
#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

#include "app/LayerPreview.h"
#include "app/PsdPreview.h"
#include "engine/Repair.h"
#include "TestMain.h"

using namespace belvix::app;

namespace {

// Writes the high byte first, the byte order of PSD files, and drops whatever lies above 16 bits:
// 0x0102 becomes 01 02.
void put16(QByteArray& b, int v) {
    b.append(char((v >> 8) & 0xff));
    b.append(char(v & 0xff));
}
// The 64-bit parameter takes a full unsigned 32-bit pattern, such as the bits of a float, without
// a change of sign. The upper half goes first, so 0x7fffffff becomes 7f ff ff ff.
void put32(QByteArray& b, qint64 v) {
    put16(b, int((v >> 16) & 0xffff));
    put16(b, int(v & 0xffff));
}

// A document laid out as the engine writes its salvaged documents.
QByteArray document(int mode, int depth, int channels, int width, int height, const QByteArray& data,
                    const QByteArray& colourData = {}, int compression = 0, int version = 1) {
    QByteArray b("8BPS");
    put16(b, version);
    // Reserved bytes of the header, which must be zero.
    b.append(6, '\0');
    put16(b, channels);
    put32(b, height);
    put32(b, width);
    put16(b, depth);
    put16(b, mode);
    // Length prefix of the colour mode data. It is written even when there is none, because the
    // next section is found by counting from here.
    put32(b, colourData.size());
    b.append(colourData);
    put32(b, 0);  // image resources
    // The section holds two empty parts of four bytes each, the zero layer length and the zero
    // global mask length that follow, hence 8.
    put32(b, 8);  // layer and mask information
    put32(b, 0);
    put32(b, 0);
    put16(b, compression);
    // Nothing is padded or checked against the size in the header, so a caller can make a document
    // with missing samples simply by passing fewer bytes.
    b.append(data);
    return b;
}

QImage decode(const QByteArray& bytes) {
    return decodePsdPreview(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size());
}

// Takes ints so that 255 can stand in a braced list, where a signed char would be a narrowing
// error. The cast keeps the low eight bits.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray b;
    for (int v : values) b.append(char(v));
    return b;
}

QByteArray floats(std::initializer_list<float> values) {
    QByteArray b;
    for (float f : values) {
        uint32_t bits;
        // Copies the bit pattern rather than the value: 0.5f is 0x3F000000 and is stored as 3F 00
        // 00 00.
        std::memcpy(&bits, &f, 4);
        put32(b, bits);
    }
    return b;
}

}  // namespace

class PreviewTest : public QObject {
    Q_OBJECT
private slots:
    // Two pixels per document; the expected colours of both (0 = blank).
    void colourModesAndDepths_data() {
        QTest::addColumn<QByteArray>("psd");
        QTest::addColumn<uint>("first");
        QTest::addColumn<uint>("second");
        // The table holds 256 reds, then 256 greens, then 256 blues, so the colour of one index is
        // spread over three places 256 bytes apart.
        QByteArray palette(768, '\0');
        palette[3] = char(200);        // index 3: red 200
        palette[256 + 3] = char(100);  //          green 100
        palette[512 + 3] = char(50);   //          blue 50
        // Samples are stored plane by plane, not pixel by pixel: reds 255 0, greens 0 128, blues 0
        // 64. Pixel one is therefore 255,0,0 and pixel two 0,128,64.
        QTest::newRow("RGB 8") << document(3, 8, 3, 2, 1, bytes({255, 0, 0, 128, 0, 64}))
                               << uint(qRgb(255, 0, 0)) << uint(qRgb(0, 128, 64));
        // Each sample has two bytes and the first is the one shown. The low bytes 1 and 9 in the
        // red plane would surface if the reader picked the wrong half.
        QTest::newRow("RGB 16 (high byte)") << document(3, 16, 3, 2, 1, bytes({255, 1, 0, 9, 0, 0, 128, 0, 16, 0, 32, 0}))
                                           << uint(qRgb(255, 0, 16)) << uint(qRgb(0, 128, 32));
        // 0.5 * 255 is 127.5, expected as 128. The value 2.0 lies above the range and must be held
        // at 255, not wrapped.
        QTest::newRow("grey 32 (float)") << document(1, 32, 1, 2, 1, floats({0.5f, 2.0f}))
                                        << uint(qRgb(128, 128, 128)) << uint(qRgb(255, 255, 255));
        // 0x80 is binary 10000000 and the leftmost pixel is the highest bit, so pixel one is black
        // and pixel two white. The other six bits fill up the byte.
        QTest::newRow("bitmap 1 (set bit is black)") << document(0, 1, 1, 2, 1, bytes({0x80}))
                                                    << uint(qRgb(0, 0, 0)) << uint(qRgb(255, 255, 255));
        QTest::newRow("indexed with palette") << document(2, 8, 1, 2, 1, bytes({3, 0}), palette)
                                             << uint(qRgb(200, 100, 50)) << uint(qRgb(0, 0, 0));
        // 255 means no ink. Pixel one reads 255,0,255,255 across the planes, full magenta alone,
        // so it shows as 255,0,255. Pixel two has full cyan alone.
        QTest::newRow("CMYK (stored inverted)") << document(4, 8, 4, 2, 1, bytes({255, 0, 0, 255, 255, 255, 255, 255}))
                                               << uint(qRgb(255, 0, 255)) << uint(qRgb(0, 255, 255));
        // The a and b planes are neutral at 128, so lightness alone decides: 255 gives white and 0
        // gives black.
        QTest::newRow("Lab white and black") << document(9, 8, 3, 2, 1, bytes({255, 0, 128, 128, 128, 128}))
                                            << uint(qRgb(255, 255, 255)) << uint(qRgb(0, 0, 0));
        // The ten bytes of colour data mean nothing to the reader but must be skipped by their
        // length, or the samples would be read from the wrong place.
        QTest::newRow("duotone as grey") << document(8, 8, 1, 2, 1, bytes({10, 240}), QByteArray(10, 'x'))
                                        << uint(qRgb(10, 10, 10)) << uint(qRgb(240, 240, 240));
        // The first plane, 90 91, is shown as grey and the second, 1 2, must leave no trace.
        QTest::newRow("multichannel as grey") << document(7, 8, 2, 2, 1, bytes({90, 91, 1, 2}))
                                             << uint(qRgb(90, 90, 90)) << uint(qRgb(91, 91, 91));
        // Five of six samples are there. Pixel two has its red and green but no blue, and is left
        // wholly blank rather than shown in a wrong colour.
        QTest::newRow("RGB, last plane short: rest blank") << document(3, 8, 3, 2, 1, bytes({10, 20, 30, 40, 50}))
                                                          << uint(qRgb(10, 30, 50)) << 0u;
        QTest::newRow("RGB, one plane only: shown as grey") << document(3, 8, 3, 2, 1, bytes({10, 20}))
                                                           << uint(qRgb(10, 10, 10)) << uint(qRgb(20, 20, 20));
        QTest::newRow("no image data: all blank") << document(3, 8, 3, 2, 1, {}) << 0u << 0u;
        QTest::newRow("zip compression: blank") << document(1, 8, 1, 2, 1, bytes({1, 2}), {}, 2) << 0u << 0u;
        // PackBits rows: a literal run of 2 and a repeat of 2.
        QTest::newRow("run-length") << document(1, 8, 1, 2, 2, bytes({0, 3, 0, 2, 1, 7, 9, 0xff, 5}), {}, 1)
                                    << uint(qRgb(7, 7, 7)) << uint(qRgb(9, 9, 9));
    }
    void colourModesAndDepths() {
        QFETCH(QByteArray, psd);
        QFETCH(uint, first);
        QFETCH(uint, second);
        const QImage image = decode(psd);
        // A document with a sound header gives an image even when its pixels cannot be shown,
        // unlike the refused ones below, which give a null image.
        QVERIFY(!image.isNull());
        QCOMPARE(image.width(), 2);
        // Alpha is compared too. qRgb() sets it to 255, so an expected 0 means a transparent pixel
        // and cannot pass for black.
        QCOMPARE(image.pixel(0, 0), QRgb(first));
        QCOMPARE(image.pixel(1, 0), QRgb(second));
    }

    void refusedDocuments_data() {
        QTest::addColumn<QByteArray>("psd");
        QTest::newRow("not a document") << QByteArray("GIF89a........................");
        QTest::newRow("version 3") << document(3, 8, 3, 1, 1, bytes({1, 2, 3}), {}, 0, 3);
        QTest::newRow("zero width") << document(3, 8, 3, 0, 1, bytes({1, 2, 3}));
        // Missing samples alone would give a blank picture, as in the rows above, so this one has
        // to be turned down for its height.
        QTest::newRow("huge height") << document(3, 8, 3, 1, 0x7fffffff, bytes({1, 2, 3}));
        QTest::newRow("depth 4") << document(3, 4, 3, 1, 1, bytes({1, 2, 3}));
        // The length is passed because the text holds a zero byte, at which a plain string would
        // end. What remains is the signature and version 1, then nothing.
        QTest::newRow("header cut short") << QByteArray("8BPS\0\1", 6);
    }
    void refusedDocuments() {
        QFETCH(QByteArray, psd);
        QVERIFY(decode(psd).isNull());
    }

    // A version-2 document (a rebuilt .psb): 8-byte section lengths, 4-byte
    // row counts.
    void versionTwoDocumentsShowTheirComposite() {
        QByteArray b("8BPS");
        put16(b, 2);
        b.append(6, '\0');
        put16(b, 3);
        put32(b, 1);
        put32(b, 2);
        put16(b, 8);
        put16(b, 3);
        put32(b, 0);  // colour mode data
        put32(b, 0);  // image resources
        // Upper half of the 8-byte section length; the lower half follows.
        put32(b, 0);
        put32(b, 12);  // layer and mask section: 8-byte layer info length, 4-byte global mask length
        b.append(12, '\0');
        put16(b, 1);  // PackBits, one 4-byte count per row
        // One row in each of three channels, so three counts, each for a packed row of two bytes.
        for (int c = 0; c < 3; ++c) put32(b, 2);
        // 0xFF repeats the next byte twice, which fills the two pixels of each plane: red 10,
        // green 20, blue 30.
        b.append(bytes({0xFF, 10, 0xFF, 20, 0xFF, 30}));
        const QImage image = decode(b);
        QVERIFY(!image.isNull());
        QCOMPARE(image.pixel(1, 0), qRgb(10, 20, 30));
    }

    void largeDocumentsAreSubsampled() {
        // Twice the limit wide and two rows high, so the data is kPreviewMaxSide * 4 bytes. Taking
        // every second pixel both ways leaves kPreviewMaxSide by 1.
        const QByteArray psd = document(1, 8, 1, kPreviewMaxSide * 2, 2, QByteArray(kPreviewMaxSide * 4, char(77)));
        const QImage image = decode(psd);
        QCOMPARE(image.size(), QSize(kPreviewMaxSide, 1));
        QCOMPARE(image.pixel(kPreviewMaxSide - 1, 0), qRgb(77, 77, 77));
    }

    void everyFileOfARealRunLoads() {
        QTemporaryDir dir;
        const QString work = dir.filePath("work");
        belvix::Repair engine;
        engine.repairFileAtPath_andSaveAtPath(BELVIX_SAMPLES_DIR "/damaged-sample.psd", work.toStdString());
        const auto records = engine.listImages();
        QVERIFY(records.size() >= 3);
        for (const auto& record : records) {
            const QString path = QString::fromStdString(record.filePath);
            const QImage image = loadPreviewImage(path);
            QVERIFY2(!image.isNull(), qPrintable(path));
            QVERIFY(image.width() > 0 && image.height() > 0);
        }
        // The composite shows real pixels, not a blank page.
        const QImage composite = loadPreviewImage(QString::fromStdString(records.front().filePath));
        // The picture above was taken from the first record, so this confirms that the first
        // record really is the repaired composite.
        QVERIFY(QString::fromStdString(records.front().fileName).endsWith("_repaired"));
        int opaque = 0;
        // Every seventh pixel in both directions is enough: blank pixels have alpha 0, so a single
        // opaque one proves that something was drawn.
        for (int y = 0; y < composite.height(); y += 7)
            for (int x = 0; x < composite.width(); x += 7) opaque += qAlpha(composite.pixel(x, y)) == 255;
        QVERIFY(opaque > 0);
    }

    // A layer file is shown with its transparency over a checkerboard, a mask
    // file as its mask, read from the rebuilt document of the same run.
    void layersShowTheirTransparencyAndMasksTheirMask() {
        QTemporaryDir dir;
        const QString work = dir.filePath("work");
        belvix::Repair engine;
        engine.repairFileAtPath_andSaveAtPath(BELVIX_SAMPLES_DIR "/damaged-sample.psd", work.toStdString());
        QString layered;
        // Found by its kind, not by its place in the list, which may change with what the engine
        // salvages.
        for (const auto& record : engine.listImages())
            if (record.kind == "layered") layered = QString::fromStdString(record.filePath);
        QVERIFY(!layered.isEmpty());

        // "Sun", a disc on a transparent square: its corner is the
        // checkerboard, its middle the layer's own colour.
        const QImage sun = readLayerPreview(layered, 1, LayerPart::Layer);
        QCOMPARE(sun.size(), QSize(48, 48));
        QCOMPARE(sun.pixel(0, 0), qRgb(255, 255, 255));
        // Eight pixels to the right of the white corner lies the neighbouring grey square of the
        // checkerboard.
        QCOMPARE(sun.pixel(8, 0), qRgb(204, 204, 204));
        const QImage flat = loadPreviewImage(work + "/layer1_image.psd");
        // The flat file of the same layer gives the expected colour. In the middle the layer is
        // opaque and both agree; in the corner they must differ, or the checkerboard was never
        // drawn.
        QCOMPARE(sun.pixel(24, 24), flat.pixel(24, 24));
        QVERIFY(flat.pixel(0, 0) != sun.pixel(0, 0));
        // "Hügel" has a layer mask of its own rectangle: its mask shows it.
        const QImage mask = readLayerPreview(layered, 2, LayerPart::Mask);
        QCOMPARE(mask.size(), QSize(148, 70));
        // Equal red and green show that the mask comes out as grey levels, not as the layer's
        // colours.
        QCOMPARE(qRed(mask.pixel(70, 35)), qGreen(mask.pixel(70, 35)));
        // No such record, no such document: nothing.
        QVERIFY(readLayerPreview(layered, 4, LayerPart::Layer).isNull());
        QVERIFY(readLayerPreview(work + "/missing.psd", 0, LayerPart::Layer).isNull());
        // Both prefixes count, a number may have several digits and a trailing space does no harm.
        // A name that merely contains "layer" gives -1.
        QCOMPARE(layerNumberOfFileName("mask12_image "), 12);
        QCOMPARE(layerNumberOfFileName("layer3_image"), 3);
        QCOMPARE(layerNumberOfFileName("photo.psd_layered"), -1);
    }

    void jpegAndUnreadableFiles() {
        QTemporaryDir dir;
        QImage picture(8, 6, QImage::Format_RGB32);
        picture.fill(qRgb(20, 120, 220));
        QVERIFY(picture.save(dir.filePath("thumb.jpg"), "JPEG"));
        // JPEG is lossy, so the size is compared and not the colours.
        QCOMPARE(loadPreviewImage(dir.filePath("thumb.jpg")).size(), QSize(8, 6));
        QVERIFY(loadPreviewImage(dir.filePath("missing.psd")).isNull());
        QFile junk(dir.filePath("junk.psd"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("not an image at all");
        // Closing writes out the buffered bytes, so the reader meets the junk and not an empty
        // file.
        junk.close();
        QVERIFY(loadPreviewImage(dir.filePath("junk.psd")).isNull());
    }
};

BELVIX_QTEST_MAIN(PreviewTest)
#include "PreviewTest.moc"
