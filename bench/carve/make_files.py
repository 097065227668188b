#!/usr/bin/env python3
"""Makes the files a carving benchmark hides on a volume: real files of every
format the carve pass knows, in folders with meaningful names, and their
manifest (files.json: path, format, size, SHA-256 and, where the file holds
one, its date).

Where a real tool exists it makes the file: ImageMagick's convert writes the
pictures (JPEG, PNG, GIF, BMP, TIFF) from crops of a few plasma pictures it
draws once, python's zipfile the archives and the Office and OpenDocument
files, python's wave the WAV files. Where none does, small writers here give
the format's real structure around random payload: the EXIF block of a photo
(DateTimeOriginal and a thumbnail; convert cannot set the date), PDF (text
pages, or photos as DCT images; Debian's ImageMagick policy forbids writing
PDF), AVI, MP3 and MP4/MOV/M4A.

Everything follows from --seed: each file has its own random generator,
seeded from the seed and its number, so the work can be split between
processes and give the same files (with the same ImageMagick).

Usage: make_files.py --out DIR [--budget-mib N] [--max-scale F] [--skew K] [--seed S] [--jobs J]
"""
import argparse
import datetime
import hashlib
import io
import json
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import wave
import zipfile
import zlib

# (format, share of the files, smallest and largest size in bytes). A size
# is lo * (hi / lo) ** (u ** skew) for u uniform in [0, 1): with skew 1
# log-uniform; the default skew 2.5 makes most files small and a few large,
# as on a real card or stick (about 370 KB on average).
FORMATS = [
    ("jpg", 0.30, 20_000, 3_000_000),
    ("png", 0.06, 20_000, 1_500_000),
    ("gif", 0.04, 8_000, 400_000),
    ("bmp", 0.03, 40_000, 3_000_000),
    ("tif", 0.03, 40_000, 3_000_000),
    ("pdf", 0.09, 8_000, 2_000_000),
    ("zip", 0.05, 8_000, 4_000_000),
    ("docx", 0.07, 8_000, 1_500_000),
    ("xlsx", 0.04, 8_000, 800_000),
    ("odt", 0.04, 8_000, 1_000_000),
    ("wav", 0.05, 30_000, 5_000_000),
    ("avi", 0.04, 100_000, 6_000_000),
    ("mp3", 0.08, 200_000, 6_000_000),
    ("mp4", 0.08, 100_000, 8_000_000),
]

WORDS = ("the meeting agreed that the budget for next year stays as planned while the team reviews every open "
         "invoice before the end of the month and the new office opens in spring with room for twelve desks "
         "a garden and a small kitchen").split()
TOPICS = ["Report", "Budget", "Invoice", "Offer", "Minutes", "Letter", "Plan", "Summary", "Contract", "Notes",
          "Agenda", "Quote", "Receipt", "Timesheet", "Statement", "Proposal"]
PLACES = ["Lisbon", "Harz", "Baltic coast", "Garden", "Birthday Anna", "Christmas", "Lake Constance", "Vienna",
          "School play", "Hiking"]
ARTISTS = ["The Fennel Band", "Mira Stone", "Northbound", "Quiet Harbour", "Ada and the Owls"]
BASE_SIZE = (2600, 1950)
BASES = 3


def draw_size(r, lo, hi, skew):
    return int(lo * (hi / lo) ** (r.random() ** skew))


def words(r, n_bytes):
    out, n = [], 0
    while n < n_bytes:
        w = r.choice(WORDS)
        if r.random() < 0.08:
            w = "%d" % r.randrange(100000)
        out.append(w)
        n += len(w) + 1
    return " ".join(out)


def a_date(r):
    """A moment between 2012 and 2025, to the second."""
    start = datetime.datetime(2012, 1, 1)
    return start + datetime.timedelta(seconds=r.randrange(14 * 365 * 86400))


# --- pictures through convert ------------------------------------------------

def convert(*args):
    subprocess.run(["convert", *args], check=True, stdout=subprocess.DEVNULL)


def crop_args(r, base_dir, w, h):
    w = max(16, min(w, BASE_SIZE[0]))
    h = max(16, min(h, BASE_SIZE[1]))
    x = r.randrange(BASE_SIZE[0] - w + 1)
    y = r.randrange(BASE_SIZE[1] - h + 1)
    base = os.path.join(base_dir, "base%d.mpc" % r.randrange(BASES))
    # A brightness, saturation and hue of its own: no two files share their
    # pixels even where their crops overlap.
    return [base, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage",
            "-modulate", "%d,%d,%d" % (r.randrange(85, 116), r.randrange(70, 131), r.randrange(60, 141))]


def dims(r, pixels):
    aspect = r.choice([4 / 3, 3 / 2, 16 / 9, 3 / 4, 1.0])
    w = int(math.sqrt(pixels * aspect))
    return max(16, w), max(16, int(w / aspect))


def tag_entries(entries, base):
    """A TIFF IFD (little-endian) at offset `base` of the TIFF block: entries
    are (tag, type, count, value bytes); values over four bytes follow the
    IFD. Returns (IFD bytes with its data, offset of the next-IFD field)."""
    entries = sorted(entries)
    head = struct.pack("<H", len(entries))
    data_at = base + 2 + 12 * len(entries) + 4
    body, data = b"", b""
    for tag, typ, count, value in entries:
        if len(value) <= 4:
            body += struct.pack("<HHI", tag, typ, count) + value.ljust(4, b"\0")
        else:
            body += struct.pack("<HHII", tag, typ, count, data_at + len(data))
            data += value + (b"\0" if len(value) % 2 else b"")
    return head + body + b"\0\0\0\0" + data, base + 2 + 12 * len(entries)


def exif_app1(r, when, w, h, thumb):
    """An APP1 Exif segment as a camera writes it: IFD0 (make, model, date),
    the Exif IFD (DateTimeOriginal), and IFD1 with a JPEG thumbnail."""
    stamp = when.strftime("%Y:%m:%d %H:%M:%S").encode() + b"\0"
    make, model = r.choice([(b"Canon\0", b"Canon EOS 80D\0"), (b"NIKON CORPORATION\0", b"NIKON D5300\0"),
                            (b"SONY\0", b"ILCE-6000\0"), (b"samsung\0", b"SM-G991B\0")])
    asc = 2
    # IFD0 at 8; its size does not depend on where the Exif IFD goes.
    ifd0_entries = [(0x010F, asc, len(make), make), (0x0110, asc, len(model), model),
                    (0x0112, 3, 1, struct.pack("<H", 1)), (0x0132, asc, 20, stamp),
                    (0x8769, 4, 1, b"\0\0\0\0")]
    probe, _ = tag_entries(ifd0_entries, 8)
    exif_at = 8 + len(probe)
    ifd0_entries[-1] = (0x8769, 4, 1, struct.pack("<I", exif_at))
    ifd0, ifd0_next = tag_entries(ifd0_entries, 8)
    exif_entries = [(0x9000, 7, 4, b"0231"), (0x9003, asc, 20, stamp), (0x9004, asc, 20, stamp),
                    (0xA002, 4, 1, struct.pack("<I", w)), (0xA003, 4, 1, struct.pack("<I", h))]
    exif, _ = tag_entries(exif_entries, exif_at)
    tiff = bytearray(b"II*\0" + struct.pack("<I", 8) + ifd0 + exif)
    if thumb:
        ifd1_at = len(tiff)
        struct.pack_into("<I", tiff, ifd0_next, ifd1_at)
        probe, _ = tag_entries([(0x0103, 3, 1, b"\6\0"), (0x0201, 4, 1, b"\0" * 4), (0x0202, 4, 1, b"\0" * 4)],
                               ifd1_at)
        thumb_at = ifd1_at + len(probe)
        ifd1, _ = tag_entries([(0x0103, 3, 1, struct.pack("<H", 6)), (0x0201, 4, 1, struct.pack("<I", thumb_at)),
                               (0x0202, 4, 1, struct.pack("<I", len(thumb)))], ifd1_at)
        tiff += ifd1 + thumb
    body = b"Exif\0\0" + bytes(tiff)
    if len(body) + 2 > 0xFFFF:
        raise ValueError("thumbnail too large for one APP1 segment")
    return b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body


def strip_app0(jpeg):
    """convert's JPEG without its JFIF APP0 segment (cameras write Exif first)."""
    if jpeg[2:4] == b"\xff\xe0":
        n = struct.unpack(">H", jpeg[4:6])[0]
        return jpeg[:2] + jpeg[4 + n:]
    return jpeg


def make_jpeg(r, size, tmp, base_dir, meta):
    q = r.randrange(82, 97)
    # Bytes per pixel of convert's JPEG of these pictures, roughly: 0.19 at
    # quality 88, 0.62 at 95.
    bpp = 0.19 * math.exp((q - 88) * math.log(0.62 / 0.19) / 7)
    w, h = dims(r, size / bpp)
    out = os.path.join(tmp, "p.jpg")
    thumb_path = os.path.join(tmp, "t.jpg")
    exif = r.random() < 0.75
    thumb = exif and r.random() < 0.7
    args = crop_args(r, base_dir, w, h)
    if thumb:
        args += ["(", "+clone", "-thumbnail", "160x120", "-strip", "-quality", "75", "-write", thumb_path,
                 "+delete", ")"]
    convert(*args, "-strip", "-quality", str(q), "-sampling-factor", r.choice(["2x2", "2x1", "1x1"]), out)
    data = open(out, "rb").read()
    if not exif:
        return data
    when = a_date(r)
    meta["date"] = when.isoformat()
    t = strip_app0(open(thumb_path, "rb").read()) if thumb else None
    # The real size of the crop, from the frame header convert wrote.
    w, h = jpeg_size(data)
    return data[:2] + exif_app1(r, when, w, h, t) + strip_app0(data)[2:]


def jpeg_size(data):
    i = 2
    while i + 9 < len(data):
        if data[i] != 0xFF:
            break
        m = data[i + 1]
        n = struct.unpack(">H", data[i + 2:i + 4])[0]
        if m in (0xC0, 0xC1, 0xC2):
            h, w = struct.unpack(">HH", data[i + 5:i + 9])
            return w, h
        i += 2 + n
    return 0, 0


def make_picture(fmt, r, size, tmp, base_dir, meta):
    if fmt == "png":
        w, h = dims(r, size / 2.2)
        args, out = crop_args(r, base_dir, w, h) + ["-strip"], os.path.join(tmp, "p.png")
    elif fmt == "gif":
        w, h = dims(r, size / 0.6)
        args, out = crop_args(r, base_dir, w, h) + ["-colors", str(r.choice([32, 64, 128, 256]))], \
            os.path.join(tmp, "p.gif")
    elif fmt == "bmp":
        w, h = dims(r, size / 3)
        kind = r.choice(["BMP3:", "BMP:"])
        args, out = crop_args(r, base_dir, w, h) + ["-type", "TrueColor"], kind + os.path.join(tmp, "p.bmp")
    else:
        compress = r.choice(["None", "LZW"])
        w, h = dims(r, size / (3 if compress == "None" else 2.2))
        args, out = crop_args(r, base_dir, w, h) + ["-compress", compress], os.path.join(tmp, "p.tif")
    # 8 bits a sample, as cameras, scanners and screenshots give them.
    convert(*args, "-depth", "8", out)
    return open(out.split(":", 1)[-1], "rb").read()


# --- PDF ----------------------------------------------------------------------

def pdf_date(when):
    return when.strftime("D:%Y%m%d%H%M%S") + "+01'00'"


def make_pdf(r, size, tmp, base_dir, meta):
    when = a_date(r)
    meta["date"] = when.isoformat()
    objs = []  # object bodies, numbered from 1

    def add(body):
        objs.append(body)
        return len(objs)

    catalog = add(None)
    pages = add(None)
    font = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    kids = []
    photos = r.random() < 0.4
    left = size
    while left > 0 and len(kids) < 400:
        if photos:
            # A scanned page: one JPEG, drawn over the page.
            q = r.randrange(70, 92)
            w, h = dims(r, min(left, 900_000) / 0.2)
            path = os.path.join(tmp, "s.jpg")
            convert(*crop_args(r, base_dir, w, h), "-strip", "-quality", str(q), path)
            img = open(path, "rb").read()
            w, h = jpeg_size(img)
            im = add(b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
                     b"/BitsPerComponent 8 /Filter /DCTDecode /Length %d >>\nstream\n" % (w, h, len(img))
                     + img + b"\nendstream")
            draw = b"q 595 0 0 842 0 0 cm /Im0 Do Q"
            content = add(b"<< /Length %d >>\nstream\n" % len(draw) + draw + b"\nendstream")
            res = b"<< /XObject << /Im0 %d 0 R >> >>" % im
            left -= len(img) + 200
        else:
            lines = []
            for k in range(r.randrange(30, 60)):
                lines.append("BT /F1 10 Tf 50 %d Td (%s) Tj ET" % (800 - 13 * k, words(r, 90)[:95]))
            text = "\n".join(lines).encode()
            if r.random() < 0.7:
                z = zlib.compress(text, 6)
                content = add(b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(z) + z + b"\nendstream")
                left -= len(z) + 120
            else:
                content = add(b"<< /Length %d >>\nstream\n" % len(text) + text + b"\nendstream")
                left -= len(text) + 120
            res = b"<< /Font << /F1 %d 0 R >> >>" % font
        kids.append(add(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 595 842] /Resources %s /Contents %d 0 R >>"
                        % (pages, res, content)))
    objs[catalog - 1] = b"<< /Type /Catalog /Pages %d 0 R >>" % pages
    objs[pages - 1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % k for k in kids),
                                                                     len(kids))
    title = r.choice(TOPICS)
    info = add(b"<< /Title (%s) /Producer (Fennowick bench) /CreationDate (%s) >>"
               % (title.encode(), pdf_date(when).encode()))
    out = bytearray(b"%PDF-1." + str(r.randrange(3, 8)).encode() + b"\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for n, body in enumerate(objs, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root %d 0 R /Info %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objs) + 1, catalog, info, xref)
    if r.random() < 0.25:
        # An incremental update, as an editor saves it: a new Info object and
        # a second xref section and %%EOF after the first.
        mod = when + datetime.timedelta(days=r.randrange(1, 300))
        at = len(out)
        n = len(objs) + 1
        out += b"%d 0 obj\n<< /Title (%s rev) /CreationDate (%s) /ModDate (%s) >>\nendobj\n" % (
            n, title.encode(), pdf_date(when).encode(), pdf_date(mod).encode())
        xref2 = len(out)
        out += b"xref\n0 1\n0000000000 65535 f \n%d 1\n%010d 00000 n \n" % (n, at)
        out += b"trailer\n<< /Size %d /Root %d 0 R /Info %d 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (
            n + 1, catalog, n, xref, xref2)
    return bytes(out)


# --- ZIP, Office, OpenDocument ------------------------------------------------

def zput(z, when, name, data, compress_type):
    """One member, dated `when`: zipfile would date it now, and the same
    seed would no longer give the same archive."""
    info = zipfile.ZipInfo(name, date_time=when.timetuple()[:6])
    info.compress_type = compress_type
    info.external_attr = 0o644 << 16
    z.writestr(info, data)


def zip_fill(z, r, size, tmp, base_dir, folder, when):
    """Members until the archive is about `size`: text (deflated), photos and
    random data (stored, as zip stores what does not shrink)."""
    k = 0
    while z.fp.tell() < size and k < 2000:
        k += 1
        roll = r.random()
        left = size - z.fp.tell()
        if roll < 0.4:
            zput(z, when, "%s/notes%03d.txt" % (folder, k), words(r, min(left * 3, r.randrange(2000, 200_000))),
                 compress_type=zipfile.ZIP_DEFLATED)
        elif roll < 0.6 and left > 30_000:
            data = make_jpeg(r, min(left, r.randrange(20_000, 600_000)), tmp, base_dir, {})
            zput(z, when, "%s/image%03d.jpg" % (folder, k), data, compress_type=zipfile.ZIP_STORED)
        else:
            zput(z, when, "%s/data%03d.bin" % (folder, k), r.randbytes(max(1, min(left, r.randrange(1000, 400_000)))),
                 compress_type=r.choice([zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED]))


def make_zip(r, size, tmp, base_dir, meta):
    buf = io.BytesIO()
    when = a_date(r)
    with zipfile.ZipFile(buf, "w") as z:
        zip_fill(z, r, size, tmp, base_dir, r.choice(["backup", "export", "photos", "project"]), when)
        if r.random() < 0.3:
            z.comment = b"archived by the bench"
    return buf.getvalue()


def w3c(when):
    return when.strftime("%Y-%m-%dT%H:%M:%SZ")


def core_xml(when, title):
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" '
            'xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" '
            'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><dc:title>%s</dc:title>'
            '<dc:creator>Office User</dc:creator>'
            '<dcterms:created xsi:type="dcterms:W3CDTF">%s</dcterms:created>'
            '<dcterms:modified xsi:type="dcterms:W3CDTF">%s</dcterms:modified></cp:coreProperties>'
            % (title, w3c(when), w3c(when + datetime.timedelta(hours=3))))


def make_ooxml(kind, r, size, tmp, base_dir, meta):
    when = a_date(r)
    meta["date"] = when.isoformat()
    D = zipfile.ZIP_DEFLATED
    buf = io.BytesIO()
    main = {"docx": ("word/document.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml."
                     "document.main+xml"),
            "xlsx": ("xl/workbook.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml")
            }[kind]
    with zipfile.ZipFile(buf, "w") as z:
        over = '<Override PartName="/%s" ContentType="%s"/>' % main
        if kind == "xlsx":
            over += ('<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-'
                     'officedocument.spreadsheetml.worksheet+xml"/>')
        zput(z, when, "[Content_Types].xml",
             '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Types xmlns="http://schemas.'
             'openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/'
             'vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/'
             'xml"/><Default Extension="jpeg" ContentType="image/jpeg"/>%s<Override PartName="/docProps/'
             'core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/></Types>'
             % over,
             compress_type=D)
        zput(z, when, "_rels/.rels",
             '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="http://schemas.'
             'openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.'
             'openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="%s"/><Relationship '
             'Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-'
             'properties" Target="docProps/core.xml"/></Relationships>' % main[0], compress_type=D)
        zput(z, when, "docProps/core.xml", core_xml(when, r.choice(TOPICS)), compress_type=D)
        if kind == "docx":
            paras = "".join("<w:p><w:r><w:t>%s</w:t></w:r></w:p>" % words(r, r.randrange(80, 600))
                            for _ in range(r.randrange(10, 80)))
            zput(z, when, "word/document.xml",
                 '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:document xmlns:w="http://schemas.'
                 'openxmlformats.org/wordprocessingml/2006/main"><w:body>%s</w:body></w:document>' % paras,
                 compress_type=D)
            k = 0
            while buf.tell() < size and k < 40:
                k += 1
                zput(z, when, "word/media/image%d.jpeg" % k,
                     make_jpeg(r, min(size - buf.tell() + 10_000, r.randrange(20_000, 500_000)), tmp,
                               base_dir, {}), compress_type=zipfile.ZIP_STORED)
        else:
            zput(z, when, "xl/workbook.xml",
                 '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<workbook xmlns="http://schemas.'
                 'openxmlformats.org/spreadsheetml/2006/main"><sheets><sheet name="Sheet1" sheetId="1"/>'
                 '</sheets></workbook>', compress_type=D)
            rows, n = [], 0
            # Random numbers deflate to about 45% of the sheet's XML.
            while n < size * 2.2:
                row = "<row r=\"%d\">%s</row>" % (len(rows) + 1, "".join(
                    '<c r="%s%d"><v>%d.%02d</v></c>' % (chr(65 + c), len(rows) + 1, r.randrange(100000),
                                                        r.randrange(100)) for c in range(8)))
                rows.append(row)
                n += len(row)
            zput(z, when, "xl/worksheets/sheet1.xml",
                 '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<worksheet xmlns="http://schemas.'
                 'openxmlformats.org/spreadsheetml/2006/main"><sheetData>%s</sheetData></worksheet>'
                 % "".join(rows), compress_type=D)
    return buf.getvalue()


def make_odt(r, size, tmp, base_dir, meta):
    when = a_date(r)
    meta["date"] = when.isoformat()
    D = zipfile.ZIP_DEFLATED
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        # The mimetype member first and stored, as the format asks.
        zput(z, when, "mimetype", "application/vnd.oasis.opendocument.text", compress_type=zipfile.ZIP_STORED)
        pics = []
        paras = "".join("<text:p>%s</text:p>" % words(r, r.randrange(80, 600)) for _ in range(r.randrange(10, 80)))
        zput(z, when, "content.xml",
             '<?xml version="1.0" encoding="UTF-8"?>\n<office:document-content xmlns:office="urn:oasis:names:'
             'tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
             'office:version="1.3"><office:body><office:text>%s</office:text></office:body>'
             '</office:document-content>' % paras, compress_type=D)
        zput(z, when, "meta.xml",
             '<?xml version="1.0" encoding="UTF-8"?>\n<office:document-meta xmlns:office="urn:oasis:names:tc:'
             'opendocument:xmlns:office:1.0" xmlns:meta="urn:oasis:names:tc:opendocument:xmlns:meta:1.0" '
             'office:version="1.3"><office:meta><meta:creation-date>%s</meta:creation-date>'
             '<meta:generator>LibreOffice/7.4</meta:generator></office:meta></office:document-meta>'
             % when.strftime("%Y-%m-%dT%H:%M:%S"), compress_type=D)
        k = 0
        while buf.tell() < size and k < 40:
            k += 1
            name = "Pictures/%08X.jpg" % r.randrange(1 << 32)
            zput(z, when, name, make_jpeg(r, min(size - buf.tell() + 10_000, r.randrange(20_000, 500_000)), tmp,
                                          base_dir, {}), compress_type=zipfile.ZIP_STORED)
            pics.append(name)
        entries = "".join('<manifest:file-entry manifest:full-path="%s" manifest:media-type="image/jpeg"/>' % p
                          for p in pics)
        zput(z, when, "META-INF/manifest.xml",
             '<?xml version="1.0" encoding="UTF-8"?>\n<manifest:manifest xmlns:manifest="urn:oasis:names:tc:'
             'opendocument:xmlns:manifest:1.0" manifest:version="1.3"><manifest:file-entry manifest:full-path='
             '"/" manifest:media-type="application/vnd.oasis.opendocument.text"/><manifest:file-entry manifest:'
             'full-path="content.xml" manifest:media-type="text/xml"/>%s</manifest:manifest>' % entries,
             compress_type=D)
    return buf.getvalue()


# --- audio and video ----------------------------------------------------------

def make_wav(r, size, tmp, base_dir, meta):
    rate = r.choice([8000, 16000, 22050, 44100, 48000])
    ch = r.choice([1, 2])
    width = r.choice([1, 2])
    frames = max(1, (size - 44) // (ch * width))
    buf = io.BytesIO()
    with wave.open(buf, "wb") as w:
        w.setnchannels(ch)
        w.setsampwidth(width)
        w.setframerate(rate)
        w.writeframes(r.randbytes(frames * ch * width))
    return buf.getvalue()


def riff_chunk(cid, data):
    return cid + struct.pack("<I", len(data)) + data + (b"\0" if len(data) % 2 else b"")


def riff_list(kind, body):
    return b"LIST" + struct.pack("<I", len(body) + 4) + kind + body


def make_avi(r, size, tmp, base_dir, meta):
    w, h = r.choice([(320, 240), (640, 480), (1280, 720)])
    fps = r.choice([15, 25, 30])
    frames, movi = [], bytearray()
    while len(movi) < size - 400:
        n = r.randrange(2000, 60_000)
        if r.random() < 0.5:
            n += 1  # odd sizes take a pad byte
        frames.append((len(movi) + 4, n))
        movi += riff_chunk(b"00dc", r.randbytes(n))
    avih = struct.pack("<IIIIIIIIII4I", 1_000_000 // fps, 0, 0, 0x10, len(frames), 0, 1, 0, w, h, 0, 0, 0, 0)
    strh = b"vids" + b"MJPG" + struct.pack("<IHHIIIIIIIIhhhh", 0, 0, 0, 0, 1, fps, 0, len(frames), 0,
                                           0xFFFFFFFF, 0, 0, 0, w, h)
    strf = struct.pack("<IiiHH4sIiiII", 40, w, h, 1, 24, b"MJPG", w * h * 3, 0, 0, 0, 0)
    hdrl = riff_list(b"hdrl", riff_chunk(b"avih", avih) + riff_list(b"strl", riff_chunk(b"strh", strh) +
                                                                    riff_chunk(b"strf", strf)))
    idx = b"".join(b"00dc" + struct.pack("<III", 0x10, off, n) for off, n in frames)
    body = b"AVI " + hdrl + riff_list(b"movi", bytes(movi)) + riff_chunk(b"idx1", idx)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def id3v2(r, title, artist):
    def frame(fid, text):
        data = b"\x03" + text.encode()
        return fid + struct.pack(">I", len(data)) + b"\0\0" + data
    frames = frame(b"TIT2", title) + frame(b"TPE1", artist) + frame(b"TALB", "Live %d" % r.randrange(1990, 2025))
    pad = r.choice([0, 0, 512, 2048])
    n = len(frames) + pad
    size = bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])
    return b"ID3\x03\x00\x00" + size + frames + b"\0" * pad


def make_mp3(r, size, tmp, base_dir, meta, title="Track", artist="Unknown"):
    # MPEG-1 Layer III, constant bit rate, no CRC: a 4-byte header per frame,
    # 144 * bitrate / rate bytes long (plus the padding byte the header says).
    rates = {44100: 0, 48000: 1, 32000: 2}
    rate = r.choice(list(rates))
    kbps, index = r.choice([(128, 9), (160, 10), (192, 11), (256, 13), (320, 14)])
    out = bytearray(id3v2(r, title, artist) if r.random() < 0.8 else b"")
    mode = r.choice([0x00, 0x40, 0xC0])  # stereo, joint stereo, mono
    whole, rest = divmod(144 * kbps * 1000, rate)
    acc = 0
    while len(out) < size:
        # The padding bit keeps the average bit rate: set whenever the
        # remainders add up to a whole byte.
        acc += rest
        pad = 0
        if acc >= rate:
            acc -= rate
            pad = 1
        hdr = bytes([0xFF, 0xFB, (index << 4) | (rates[rate] << 2) | (pad << 1), mode | 0x04])
        out += hdr + r.randbytes(whole + pad - 4)
    if r.random() < 0.5:
        out += b"TAG" + title.encode()[:30].ljust(30, b"\0") + artist.encode()[:30].ljust(30, b"\0") + \
            b"\0" * 30 + b"2020" + b"\0" * 30 + b"\xff"
    return bytes(out)


def box(kind, body):
    return struct.pack(">I", 8 + len(body)) + kind + body


def full_box(kind, version, flags, body):
    return box(kind, struct.pack(">I", (version << 24) | flags) + body)


def make_mp4(r, size, tmp, base_dir, meta):
    brand, compat = r.choice([(b"isom", [b"isom", b"iso2", b"avc1", b"mp41"]), (b"mp42", [b"mp42", b"isom"]),
                              (b"qt  ", [b"qt  "]), (b"M4A ", [b"M4A ", b"mp42", b"isom"]),
                              (b"3gp4", [b"3gp4", b"isom"])])
    ftyp = box(b"ftyp", brand + struct.pack(">I", 0x200) + b"".join(compat))
    samples = []
    n = 0
    while n < size - 2000:
        s = r.randrange(1000, 40_000)
        samples.append(s)
        n += s
    payload = r.randbytes(n)
    when = a_date(r)
    secs_1904 = int((when - datetime.datetime(1904, 1, 1)).total_seconds())
    audio = brand == b"M4A "
    scale = 44100 if audio else 600
    dur = len(samples) * (1024 if audio else 20)

    def moov(mdat_at):
        mvhd = full_box(b"mvhd", 0, 0, struct.pack(">IIII", secs_1904, secs_1904, scale, dur) +
                        struct.pack(">IH", 0x10000, 0x100) + b"\0" * 10 +
                        struct.pack(">9I", 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000) + b"\0" * 24 +
                        struct.pack(">I", 2))
        tkhd = full_box(b"tkhd", 0, 3, struct.pack(">IIIII", secs_1904, secs_1904, 1, 0, dur) + b"\0" * 8 +
                        struct.pack(">HHHH", 0, 0, 0x100 if audio else 0, 0) +
                        struct.pack(">9I", 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000) +
                        struct.pack(">II", 0 if audio else 640 << 16, 0 if audio else 480 << 16))
        mdhd = full_box(b"mdhd", 0, 0, struct.pack(">IIIIHH", secs_1904, secs_1904, scale, dur, 0x55C4, 0))
        hdlr = full_box(b"hdlr", 0, 0, b"\0\0\0\0" + (b"soun" if audio else b"vide") + b"\0" * 12 + b"Bench\0")
        media_head = full_box(b"smhd", 0, 0, b"\0" * 4) if audio else full_box(b"vmhd", 0, 1, b"\0" * 8)
        dinf = box(b"dinf", full_box(b"dref", 0, 0, struct.pack(">I", 1) + full_box(b"url ", 0, 1, b"")))
        entry = box(b"mp4a" if audio else b"avc1", b"\0" * 6 + struct.pack(">H", 1) + b"\0" * 20)
        stsd = full_box(b"stsd", 0, 0, struct.pack(">I", 1) + entry)
        stts = full_box(b"stts", 0, 0, struct.pack(">III", 1, len(samples), 1024 if audio else 20))
        stsc = full_box(b"stsc", 0, 0, struct.pack(">IIII", 1, 1, len(samples), 1))
        stsz = full_box(b"stsz", 0, 0, struct.pack(">II", 0, len(samples)) + struct.pack(">%dI" % len(samples),
                                                                                        *samples))
        stco = full_box(b"stco", 0, 0, struct.pack(">II", 1, mdat_at + 8))
        stbl = box(b"stbl", stsd + stts + stsc + stsz + stco)
        minf = box(b"minf", media_head + dinf + stbl)
        trak = box(b"trak", tkhd + box(b"mdia", mdhd + hdlr + minf))
        return box(b"moov", mvhd + trak)

    mdat = struct.pack(">I", 8 + len(payload)) + b"mdat"
    free = box(b"free", b"\0" * r.randrange(0, 64)) if r.random() < 0.5 else b""
    if r.random() < 0.5:
        # The index first, as a streaming-friendly writer leaves it.
        m = moov(0)
        m = moov(len(ftyp) + len(m) + len(free))
        return ftyp + m + free + mdat + payload
    m = moov(len(ftyp) + len(free))
    return ftyp + free + mdat + payload + m


# --- names ---------------------------------------------------------------------

def file_path(fmt, r, n, counters):
    """A folder and name such as a user or a device would give the file."""
    if fmt == "jpg":
        if r.random() < 0.6:
            k = counters.setdefault("dcim", 0)
            counters["dcim"] = k + 1
            return "DCIM/%dCANON/IMG_%04d.JPG" % (100 + k // 250, 1 + k % 9999)
        return "Pictures/%s %d/%s %03d.jpg" % (r.choice(PLACES), r.randrange(2015, 2026), r.choice(PLACES), n % 1000)
    if fmt in ("png", "gif", "bmp", "tif"):
        return "Pictures/%s/%s %05d.%s" % (r.choice(["Screenshots", "Scans", "Drawings", "Icons"]),
                                           r.choice(["Screenshot", "Scan", "Drawing", "Image"]), n, fmt)
    if fmt == "pdf":
        return "Documents/%s/%s %s %05d.pdf" % (r.choice(["Invoices", "Manuals", "Scans", "Letters"]),
                                                r.choice(TOPICS), r.choice(TOPICS).lower(), n)
    if fmt in ("docx", "xlsx", "odt"):
        return "Documents/Work/%d/%s %s %05d.%s" % (r.randrange(2018, 2026), r.choice(TOPICS),
                                                    r.choice(TOPICS).lower(), n, fmt)
    if fmt == "zip":
        return "Archives/%s %05d.zip" % (r.choice(["Backup", "Export", "Photos", "Project"]), n)
    if fmt == "wav":
        return "Recordings/Voice %05d.wav" % n
    if fmt == "mp3":
        artist = r.choice(ARTISTS)
        return "Music/%s/Album %d/%02d Song %05d.mp3" % (artist, r.randrange(1, 4), r.randrange(1, 15), n)
    if fmt == "avi":
        return "Videos/Old camera/MOV%05d.AVI" % n
    return "Videos/Phone/VID_%05d.%s" % (n, "mp4")


def make_one(job):
    """Writes one file; returns its manifest entry."""
    n, fmt, size, path, seed, out, base_dir = job
    r = random.Random(seed)
    meta = {}
    tmp = tempfile.mkdtemp(prefix="mk-", dir=out)
    try:
        if fmt == "jpg":
            data = make_jpeg(r, size, tmp, base_dir, meta)
        elif fmt in ("png", "gif", "bmp", "tif"):
            data = make_picture(fmt, r, size, tmp, base_dir, meta)
        elif fmt == "pdf":
            data = make_pdf(r, size, tmp, base_dir, meta)
        elif fmt == "zip":
            data = make_zip(r, size, tmp, base_dir, meta)
        elif fmt in ("docx", "xlsx"):
            data = make_ooxml(fmt, r, size, tmp, base_dir, meta)
        elif fmt == "odt":
            data = make_odt(r, size, tmp, base_dir, meta)
        elif fmt == "wav":
            data = make_wav(r, size, tmp, base_dir, meta)
        elif fmt == "avi":
            data = make_avi(r, size, tmp, base_dir, meta)
        elif fmt == "mp3":
            name = os.path.basename(path)[:-4]
            data = make_mp3(r, size, tmp, base_dir, meta, title=name, artist=path.split("/")[1])
        else:
            data = make_mp4(r, size, tmp, base_dir, meta)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    ext = path.rsplit(".", 1)[-1].lower()
    if fmt == "mp4":
        # The extension by the brand, as a camera or a phone names the file.
        brand = data[8:12]
        ext = {b"qt  ": "mov", b"M4A ": "m4a", b"3gp4": "3gp"}.get(brand, "mp4")
        path = path[:-3] + ext
    full = os.path.join(out, "tree", path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data)
    rec = {"path": path, "name": os.path.basename(path), "format": fmt, "ext": ext, "size": len(data),
           "sha256": hashlib.sha256(data).hexdigest()}
    if "date" in meta:
        rec["date"] = meta["date"]
    return rec


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True, help="folder: tree/ gets the files, files.json the manifest")
    ap.add_argument("--budget-mib", type=float, default=800, help="about this many MiB of files")
    ap.add_argument("--seed", type=int, default=11)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--max-scale", type=float, default=1.0,
                    help="scales each format's largest size (a small volume holds smaller files)")
    ap.add_argument("--skew", type=float, default=2.5, help="how much more often small sizes are drawn")
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    shutil.rmtree(os.path.join(a.out, "tree"), ignore_errors=True)
    base_dir = os.path.join(a.out, "bases")
    os.makedirs(base_dir, exist_ok=True)
    for k in range(BASES):
        base = os.path.join(base_dir, "base%d.mpc" % k)
        if not os.path.exists(base):
            # Plasma with the seed: smooth colour areas and edges, a photo's
            # kind of content for the JPEG coder; the .mpc cache reads back
            # without decoding.
            convert("-seed", str(a.seed * 10 + k), "-size", "%dx%d" % BASE_SIZE, "plasma:fractal", base)

    r = random.Random(a.seed)
    names = [f[0] for f in FORMATS]
    weights = [f[1] for f in FORMATS]
    bounds = {f[0]: (f[2], max(f[2] * 2, int(f[3] * a.max_scale))) for f in FORMATS}
    jobs, counters, seen, total = [], {}, set(), 0
    budget = a.budget_mib * 1024 * 1024
    # Every format at least twice, then drawn by share until the budget.
    order = names * 2
    while total < budget or order:
        fmt = order.pop(0) if order else r.choices(names, weights)[0]
        size = draw_size(r, *bounds[fmt], a.skew)
        n = len(jobs)
        path = file_path(fmt, r, n, counters)
        while path.lower() in seen:
            path = file_path(fmt, r, n + 100000 * r.randrange(1, 9), counters)
        seen.add(path.lower())
        jobs.append((n, fmt, size, path, a.seed * 1_000_003 + n, a.out, base_dir))
        total += size
    if a.jobs > 1:
        import multiprocessing
        with multiprocessing.Pool(a.jobs) as pool:
            recs = pool.map(make_one, jobs, chunksize=4)
    else:
        recs = [make_one(j) for j in jobs]
    with open(os.path.join(a.out, "files.json"), "w") as f:
        json.dump({"seed": a.seed, "files": recs}, f, indent=0)
    by = {}
    for x in recs:
        by.setdefault(x["format"], [0, 0])
        by[x["format"]][0] += 1
        by[x["format"]][1] += x["size"]
    print("make_files: %d files, %.1f MiB: %s" % (
        len(recs), sum(x["size"] for x in recs) / 1048576,
        ", ".join("%s %d" % (k, v[0]) for k, v in sorted(by.items()))), file=sys.stderr)


if __name__ == "__main__":
    main()
