// The C# binding (bindings/csharp/Qzstream.cs) against the libraries:
// every record's offsets and size against what the C compilers lay out (one
// layout file per pointer size, from layout.cmake), the golden packets of the
// three formats through QzCoder, and packets read back through QzReader.
//
//   mono BindingTest.exe LAYOUT_FILE...
//
// Prints each failure and exits 1 when there was one.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using Qzstream;

static class BindingTest
{
    static int failures;
    static int checks;

    static void Check(bool ok, string what)
    {
        ++checks;
        if (!ok)
        {
            ++failures;
            Console.Error.WriteLine("FAILED: " + what);
        }
    }

    static void Equal<T>(T expected, T actual, string what)
    {
        Check(EqualityComparer<T>.Default.Equals(expected, actual),
              what + ": expected " + expected + ", got " + actual);
    }

    // Byte strings, reported by their first difference.
    static void SameBytes(byte[] expected, byte[] actual, string what)
    {
        if (actual == null)
        {
            Check(false, what + ": refused");
            return;
        }
        int n = Math.Min(expected.Length, actual.Length), at = 0;
        while (at < n && expected[at] == actual[at])
            ++at;
        Check(at == n && expected.Length == actual.Length,
              what + ": " + actual.Length + " bytes, expected " + expected.Length +
                  (at < n ? "; first difference at byte " + at + ": " + actual[at].ToString("X2") +
                                " instead of " + expected[at].ToString("X2")
                          : ""));
    }

    static byte[] Hex(string hex)
    {
        string[] parts = hex.Split(new[] { ' ', '|' }, StringSplitOptions.RemoveEmptyEntries);
        return parts.Select(p => Convert.ToByte(p, 16)).ToArray();
    }

    static string ToHex(byte[] b)
    {
        return b == null ? "(refused)" : BitConverter.ToString(b).Replace('-', ' ');
    }

    static byte[] Counting(int n, int first)
    {
        byte[] b = new byte[n];
        for (int i = 0; i < n; ++i)
            b[i] = (byte)(first + i);
        return b;
    }

    static byte[] Concat(params byte[][] parts)
    {
        return parts.SelectMany(p => p).ToArray();
    }

    // ---- layouts ----

    // The C# type that declares a C record for a pointer size.
    static Type Declared(string record, int pointerBits)
    {
        switch (record)
        {
            case "QZ_FrameInfo": return pointerBits == 64 ? typeof(QZ_FrameInfo64) : typeof(QZ_FrameInfo32);
            case "QZR_Packet": return pointerBits == 64 ? typeof(QZR_Packet64) : typeof(QZR_Packet32);
            case "QZR_Problem": return typeof(QZR_Problem);
            case "QZR_Time": return typeof(QZR_Time);
            default: return null;
        }
    }

    static void CheckLayout(string path)
    {
        var sizes = new Dictionary<string, int>();
        var offsets = new Dictionary<string, int>();
        foreach (string line in File.ReadAllLines(path))
        {
            string[] parts = line.Split(' ');
            if (parts.Length != 2)
                continue;
            (parts[0].Contains(".") ? offsets : sizes)[parts[0]] = int.Parse(parts[1]);
        }
        int bits = sizes["QZ_FrameInfo"] == 80 ? 64 : 32;
        Console.WriteLine(path + ": " + bits + "-bit layout, " + sizes.Count + " records, " +
                          offsets.Count + " fields");
        foreach (var record in sizes)
        {
            Type type = Declared(record.Key, bits);
            if (type == null)
            {
                Check(false, record.Key + " has no C# declaration");
                continue;
            }
            Equal(record.Value, Marshal.SizeOf(type), bits + "-bit size of " + type.Name);
            // Every C field is declared at its offset, and the C# type declares
            // nothing else.
            var cFields = offsets.Keys.Where(k => k.StartsWith(record.Key + ".")).ToList();
            var declared = type.GetFields(BindingFlags.Public | BindingFlags.Instance);
            Equal(cFields.Count, declared.Length, bits + "-bit field count of " + type.Name);
            foreach (string key in cFields)
            {
                string field = key.Substring(record.Key.Length + 1);
                if (type.GetField(field) == null)
                {
                    Check(false, type.Name + " lacks " + field);
                    continue;
                }
                Equal(offsets[key], (int)Marshal.OffsetOf(type, field),
                      bits + "-bit offset of " + type.Name + "." + field);
            }
        }
    }

    // ---- golden packets ----

    static QzFrame Video(uint subType, uint encodeType, uint seq, byte rate, ushort width,
                         ushort height)
    {
        return new QzFrame
        {
            MediaType = Qz.MEDIA_VIDEO, SubType = subType, EncodeType = encodeType,
            FrameSeq = seq, FrameRate = rate, Width = width, Height = height,
            Year = 2013, Month = 9, Day = 6, Hour = 6, Minute = 50, Second = 56,
        };
    }

    static QzFrame Audio(uint encodeType, uint seq, ushort sampleRate, byte attribute)
    {
        return new QzFrame
        {
            MediaType = Qz.MEDIA_AUDIO, EncodeType = encodeType, FrameSeq = seq,
            SampleRate = sampleRate, AudioAttr = attribute,
            Year = 2013, Month = 9, Day = 6, Hour = 6, Minute = 50, Second = 56,
        };
    }

    struct Step
    {
        public QzFrame Frame;
        public byte[] Payload;
        public byte[] Packet;
    }

    static void Golden(string name, int streamType, params Step[] steps)
    {
        using (var coder = new QzCoder(streamType))
        {
            for (int i = 0; i < steps.Length; ++i)
            {
                byte[] packet = coder.Pack(steps[i].Frame, steps[i].Payload);
                SameBytes(steps[i].Packet, packet, name + " packet " + (i + 1));
            }
        }
    }

    static void GoldenPackets()
    {
        byte[] abcde = Hex("41 42 43 44 45");
        Golden("TOLV key then predicted", Qz.STREAM_TOLV,
               new Step
               {
                   Frame = Video(Qz.FRAME_KEY, 4, 7, 25, 704, 576), Payload = abcde,
                   Packet = Hex("54 4F 4C 56 FD 00 00 FF 07 00 00 00 2D 00 00 00 B8 6C 4C 36 14 00 08 37 " +
                            "80 02 58 48 81 00 08 19 41 42 43 44 45 74 6F 6C 76 2D 00 00 00"),
               },
               new Step
               {
                   Frame = Video(Qz.FRAME_PREDICTED, 4, 8, 0, 0, 0), Payload = Hex("10 11"),
                   Packet = Hex("54 4F 4C 56 FC 01 00 FF 08 00 00 00 22 00 00 00 B8 6C 4C 36 28 00 00 39 " +
                            "10 11 74 6F 6C 76 22 00 00 00"),
               });
        Golden("TOLV audio", Qz.STREAM_TOLV, new Step
        {
            Frame = Audio(14, 3, 8000, 0x10), Payload = Hex("01 02 03"),
            Packet = Hex("54 4F 4C 56 F0 00 FF FF 03 00 00 00 27 00 00 00 B8 6C 4C 36 00 00 04 07 " +
                     "83 10 0E 02 01 02 03 74 6F 6C 76 27 00 00 00"),
        });
        var newKey = Video(Qz.FRAME_KEY, 2, 0, 25, 704, 576);
        newKey.VideoAttr = 3;
        Golden("New key, predicted, audio", Qz.STREAM_NEW,
               new Step
               {
                   Frame = newKey, Payload = abcde,
                   Packet = Hex("00 00 01 FD 01 79 58 48 B8 6C 4C 36 05 00 00 00 41 42 43 44 45"),
               },
               new Step
               {
                   Frame = Video(Qz.FRAME_PREDICTED, 1, 0, 0, 0, 0), Payload = Hex("10 11"),
                   Packet = Hex("00 00 01 FA 02 00 00 00 10 11"),
               },
               new Step
               {
                   Frame = Audio(7, 0, 44100, 0), Payload = Hex("01 02 03"),
                   Packet = Hex("00 00 01 F0 07 08 03 00 01 02 03"),
               });

        // Sh: 500 bytes wait; 2100 more complete two packets, 552 stay carried.
        byte[] first = Counting(500, 0), second = Counting(2100, 0x80);
        string head = "00 00 01 F2 00 C8 60 49 B8 6C 4C 36 ";
        Golden("Sh video across calls, then audio", Qz.STREAM_SH,
               new Step { Frame = Video(0, 4, 0, 25, 704, 576), Payload = first, Packet = new byte[0] },
               new Step
               {
                   Frame = Video(0, 4, 0, 25, 704, 576), Payload = second,
                   Packet = Concat(Hex(head + "01 00 00 00"), first, second.Take(524).ToArray(),
                                   Hex(head + "02 00 00 00"), second.Skip(524).Take(1024).ToArray()),
               },
               new Step
               {
                   Frame = Audio(22, 0, 16000, 0), Payload = Counting(6, 1),
                   Packet = Hex("00 00 01 F0 16 04 06 00 00 00 00 00 00 00 00 00 01 02 03 04 05 06"),
               });
    }

    // ---- statuses and refusals ----

    static void Statuses()
    {
        // An unsupported stream type: the library says OK with a NULL coder;
        // the handle shows it, and QzCoder refuses to be built.
        QzCoderHandle none;
        Equal(Qz.OK, QzNative.QZ_CreateObject(0, 99, out none), "status for stream type 99");
        Check(none.IsInvalid, "stream type 99 gives an invalid handle");
        none.Dispose();
        bool thrown = false;
        try { new QzCoder(99).Dispose(); } catch (ArgumentException) { thrown = true; }
        Check(thrown, "QzCoder(99) throws ArgumentException");

        using (var coder = new QzCoder(Qz.STREAM_TOLV))
        {
            int outLen;
            Equal(Qz.OK, coder.Input(Video(0, 4, 0, 25, 352, 288), null, 0, out outLen),
                  "status of an empty TOLV frame");
            Equal(Qz.OUT_REFUSED, outLen, "nOutLen of an empty TOLV frame");
            byte[] big = new byte[Qz.MAX_INPUT_LEN + 1];
            Equal(Qz.ERR_PARAM, coder.Input(Video(0, 4, 0, 25, 352, 288), big, big.Length, out outLen),
                  "status of a frame over the limit");
            Equal(Qz.OK, coder.Input(Video(0, 4, 0, 25, 352, 288), big, big.Length - 1, out outLen),
                  "status of the largest frame");
            Equal((int)Qz.MAX_INPUT_LEN + 40, outLen, "length of the largest TOLV key frame");
        }
    }

    // ---- read back ----

    static void ReadBack()
    {
        // A TOLV stream of a key frame, a predicted frame and audio, fed to
        // the reader in two pieces that split the second packet.
        var frames = new[] { Video(0, 4, 1, 25, 352, 288), Video(1, 4, 2, 25, 352, 288), Audio(14, 3, 8000, 0) };
        var payloads = new[] { Counting(300, 0), Counting(77, 9), Counting(160, 3) };
        var stream = new List<byte>();
        using (var coder = new QzCoder(Qz.STREAM_TOLV))
        {
            for (int i = 0; i < frames.Length; ++i)
                stream.AddRange(coder.Pack(frames[i], payloads[i]));
        }
        byte[] bytes = stream.ToArray();
        int cut = 300 + 40 + 20;
        byte[][] pieces = { bytes.Take(cut).ToArray(), bytes.Skip(cut).ToArray() };

        var packets = new List<QzrPacket>();
        using (var reader = new QzReader(Qzr.FORMAT_AUTO))
        {
            int status;
            QzrPacket packet;
            QZR_Problem problem;
            foreach (byte[] piece in pieces)
            {
                Equal(Qzr.OK, reader.Feed(piece, piece.Length), "feeding a piece");
                while ((status = reader.Next(out packet, out problem)) != Qzr.NEED_DATA)
                {
                    Check(status == Qzr.PACKET, "a packet, not " + status + " " + problem.message);
                    if (packet != null)
                        packets.Add(packet);
                }
            }
            Equal(Qzr.FORMAT_TOLV, reader.Format, "detected format");
            Equal(Qzr.OK, reader.End(), "End");
            Equal(Qzr.FINISHED, reader.Next(out packet, out problem), "after End");
        }
        Equal(3, packets.Count, "packets read back");
        if (packets.Count != 3)
            return;
        uint[] kinds = { Qzr.KIND_KEY, Qzr.KIND_PREDICTED, Qzr.KIND_AUDIO };
        for (int i = 0; i < 3; ++i)
        {
            Equal(kinds[i], packets[i].Kind, "kind of packet " + (i + 1));
            SameBytes(payloads[i], packets[i].Payload, "payload of packet " + (i + 1));
            Equal((uint)(i + 1), packets[i].Number, "number of packet " + (i + 1));
        }
        Equal(352u, packets[0].Width, "width");
        Equal(288u, packets[0].Height, "height");
        Equal(8000u, QzrNative.QZR_SampleRateHz(packets[2].RateCode), "sample rate");
        QZR_Time t = QzrNative.QZR_UnpackTime(packets[0].PackedTime);
        Equal("2013-9-6 6:50:56", t.year + "-" + t.month + "-" + t.day + " " + t.hour + ":" + t.minute + ":" + t.second,
              "frame time");
        Equal("key", QzReader.Name(QzrNative.QZR_KindName(Qzr.KIND_KEY)), "kind name");
        Equal("tolv", QzReader.Name(QzrNative.QZR_FormatName(Qzr.FORMAT_TOLV)), "format name");
        // The binding follows an earlier header than the library may be (later
        // minor versions only add): the same major version, no older minor.
        Equal(Qzr.VERSION_NUMBER / 10000, QzrNative.QZR_VersionNumber() / 10000,
              "major version of qzread");
        Check(QzrNative.QZR_VersionNumber() / 100 % 100 >= Qzr.VERSION_NUMBER / 100 % 100,
              "qzread is at least the binding's minor version");

        // A damaged packet is a problem, with its message.
        bytes[23] ^= 0xFF;  // the first header's checksum
        using (var reader = new QzReader(Qzr.FORMAT_TOLV))
        {
            QzrPacket packet;
            QZR_Problem problem;
            reader.Feed(bytes, bytes.Length);
            Equal(Qzr.PROBLEM, reader.Next(out packet, out problem), "a damaged checksum");
            Equal(Qzr.PROBLEM_CHECKSUM, problem.kind, "problem kind");
            Check(!string.IsNullOrEmpty(problem.message), "the problem says what was wrong");
        }
    }

    static int Main(string[] args)
    {
        Console.WriteLine("{0}-bit process", IntPtr.Size * 8);
        foreach (string path in args)
            CheckLayout(path);
        GoldenPackets();
        Statuses();
        ReadBack();
        Console.WriteLine("{0} checks, {1} failed", checks, failures);
        return failures == 0 ? 0 : 1;
    }
}
