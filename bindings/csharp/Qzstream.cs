// C# declarations of qzstream (qzstream.h) and qzread (qzread.h), and a
// small safe layer over them: QzCoder packs frames, QzReader reads packets
// back. The native libraries are qzstream.dll and qzread.dll on Windows
// (beside the program), libqzstream.so and libqzread.so elsewhere.
//
// Every export is declared with CallingConvention.Cdecl, as the headers
// write it. The records that hold a pointer have one layout per pointer
// size, so each comes twice with explicit offsets: QZ_FrameInfo64 and
// QZR_Packet64 for 64-bit processes, QZ_FrameInfo32 and QZR_Packet32 for
// 32-bit ones; QzCoder and QzReader choose by IntPtr.Size. QZR_Problem and
// QZR_Time hold no pointer and have one layout. The test in this folder
// checks every offset against what the C compilers give for both sizes.
//
// Plain C# 6 and the base class library only: it builds with Mono's mcs and
// with the .NET SDK, without unsafe code.
using System;
using System.Runtime.InteropServices;
using Microsoft.Win32.SafeHandles;

namespace Qzstream
{
    // ---- qzstream.h ----

    public static class Qz
    {
        public const string Library = "qzstream";

        // Statuses of the exports.
        public const int OK = 0;
        public const int ERR_NOMEM = -12;
        public const int ERR_PARAM = -13;

        // Stream types (QZ_CreateObject).
        public const int STREAM_NEW = 4;
        public const int STREAM_SH = 5;
        public const int STREAM_TOLV = 8;

        // Media types and frame kinds (nMediaType, nSubType).
        public const uint MEDIA_VIDEO = 1;
        public const uint MEDIA_AUDIO = 2;
        public const uint FRAME_KEY = 0;
        public const uint FRAME_PREDICTED = 1;

        public const uint MAX_INPUT_LEN = 921599;
        public const int OUT_REFUSED = -1; // nOutLen of a refused frame
    }

    // QZ_FrameInfo in a 64-bit process: 80 bytes.
    [StructLayout(LayoutKind.Explicit, Size = 80)]
    public struct QZ_FrameInfo64
    {
        [FieldOffset(0)] public uint nMediaType;
        [FieldOffset(4)] public uint nSubType;
        [FieldOffset(8)] public uint nReserved0;
        [FieldOffset(12)] public uint nEncodeType;
        [FieldOffset(16)] public IntPtr pOutData;
        [FieldOffset(24)] public int nOutLen;
        [FieldOffset(32)] public IntPtr pInData;
        [FieldOffset(40)] public uint nInLen;
        [FieldOffset(44)] public uint nFrameSeq;
        [FieldOffset(48)] public uint nVideoAttr;
        [FieldOffset(52)] public byte nFrameRate;
        [FieldOffset(53)] public byte nReserved1;
        [FieldOffset(54)] public ushort nWidth;
        [FieldOffset(56)] public ushort nHeight;
        [FieldOffset(58)] public ushort nSampleRate;
        [FieldOffset(60)] public byte nReserved2;
        [FieldOffset(61)] public byte nAudioAttr;
        [FieldOffset(62)] public ushort nYear;
        [FieldOffset(64)] public ushort nMonth;
        [FieldOffset(66)] public ushort nDay;
        [FieldOffset(68)] public ushort nHour;
        [FieldOffset(70)] public ushort nMinute;
        [FieldOffset(72)] public ushort nSecond;
    }

    // QZ_FrameInfo in a 32-bit process: 64 bytes. The pointers are 32-bit
    // addresses (IntPtr.ToInt32 of a pointer in that process).
    [StructLayout(LayoutKind.Explicit, Size = 64)]
    public struct QZ_FrameInfo32
    {
        [FieldOffset(0)] public uint nMediaType;
        [FieldOffset(4)] public uint nSubType;
        [FieldOffset(8)] public uint nReserved0;
        [FieldOffset(12)] public uint nEncodeType;
        [FieldOffset(16)] public uint pOutData;
        [FieldOffset(20)] public int nOutLen;
        [FieldOffset(24)] public uint pInData;
        [FieldOffset(28)] public uint nInLen;
        [FieldOffset(32)] public uint nFrameSeq;
        [FieldOffset(36)] public uint nVideoAttr;
        [FieldOffset(40)] public byte nFrameRate;
        [FieldOffset(41)] public byte nReserved1;
        [FieldOffset(42)] public ushort nWidth;
        [FieldOffset(44)] public ushort nHeight;
        [FieldOffset(46)] public ushort nSampleRate;
        [FieldOffset(48)] public byte nReserved2;
        [FieldOffset(49)] public byte nAudioAttr;
        [FieldOffset(50)] public ushort nYear;
        [FieldOffset(52)] public ushort nMonth;
        [FieldOffset(54)] public ushort nDay;
        [FieldOffset(56)] public ushort nHour;
        [FieldOffset(58)] public ushort nMinute;
        [FieldOffset(60)] public ushort nSecond;
    }

    // A coder handle; releasing it calls QZ_DestroyObject. A handle that
    // IsInvalid after QZ_CreateObject returned OK means the stream type is
    // not supported (the library returns OK with a NULL coder then).
    public sealed class QzCoderHandle : SafeHandleZeroOrMinusOneIsInvalid
    {
        public QzCoderHandle() : base(true) { }

        protected override bool ReleaseHandle()
        {
            QzNative.QZ_DestroyObject(handle);
            return true;
        }
    }

    public static class QzNative
    {
        [DllImport(Qz.Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QZ_CreateObject(uint reserved, int streamType,
                                                 out QzCoderHandle coder);

        [DllImport(Qz.Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QZ_InputData(QzCoderHandle coder, ref QZ_FrameInfo64 frame);

        [DllImport(Qz.Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QZ_InputData(QzCoderHandle coder, ref QZ_FrameInfo32 frame);

        [DllImport(Qz.Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void QZ_DestroyObject(IntPtr coder);
    }

    // What a frame is; the payload travels beside it.
    public struct QzFrame
    {
        public uint MediaType, SubType, EncodeType, FrameSeq, VideoAttr;
        public byte FrameRate, AudioAttr;
        public ushort Width, Height, SampleRate;
        public ushort Year, Month, Day, Hour, Minute, Second;
    }

    // A coder for one stream type. Not for two threads at once.
    public sealed class QzCoder : IDisposable
    {
        readonly QzCoderHandle coder;
        IntPtr outData;

        // Throws ArgumentException for a stream type the library has no
        // coder for, and OutOfMemoryException when the library runs out.
        public QzCoder(int streamType)
        {
            QzCoderHandle h;
            int status = QzNative.QZ_CreateObject(0, streamType, out h);
            if (status == Qz.ERR_NOMEM)
                throw new OutOfMemoryException("qzstream: no memory for a coder");
            if (status != Qz.OK || h.IsInvalid)
            {
                h.Dispose();
                throw new ArgumentException("qzstream has no coder for stream type " + streamType,
                                            "streamType");
            }
            coder = h;
        }

        // Packs length bytes of payload (null only with length 0). Returns
        // the status (Qz.OK or Qz.ERR_PARAM) and in outLen the packet length,
        // 0 when nothing was produced, or Qz.OUT_REFUSED (also whenever the
        // status is not OK). The packet stays in the coder's buffer until the
        // next call; CopyPacket copies it out.
        public int Input(QzFrame f, byte[] payload, int length, out int outLen)
        {
            if (length < 0 || (payload == null ? length != 0 : length > payload.Length))
                throw new ArgumentOutOfRangeException("length");
            GCHandle pin = new GCHandle();
            try
            {
                IntPtr data = IntPtr.Zero;
                if (payload != null)
                {
                    pin = GCHandle.Alloc(payload, GCHandleType.Pinned);
                    data = pin.AddrOfPinnedObject();
                }
                return IntPtr.Size == 8 ? Input64(f, data, length, out outLen)
                                        : Input32(f, data, length, out outLen);
            }
            finally
            {
                if (pin.IsAllocated)
                    pin.Free();
            }
        }

        // Packs and returns a copy of the packet bytes (empty when nothing was
        // produced); null when the frame was refused, by status or nOutLen.
        public byte[] Pack(QzFrame f, byte[] payload)
        {
            int outLen;
            int status = Input(f, payload, payload == null ? 0 : payload.Length, out outLen);
            if (status != Qz.OK || outLen < 0)
                return null;
            byte[] packet = new byte[outLen];
            CopyPacket(packet, outLen);
            return packet;
        }

        // Copies the first count bytes of the last packet into destination.
        public void CopyPacket(byte[] destination, int count)
        {
            if (count > 0)
                Marshal.Copy(outData, destination, 0, count);
        }

        int Input64(QzFrame f, IntPtr data, int length, out int outLen)
        {
            QZ_FrameInfo64 r = new QZ_FrameInfo64
            {
                nMediaType = f.MediaType, nSubType = f.SubType, nEncodeType = f.EncodeType,
                pInData = data, nInLen = (uint)length, nFrameSeq = f.FrameSeq,
                nVideoAttr = f.VideoAttr, nFrameRate = f.FrameRate, nWidth = f.Width,
                nHeight = f.Height, nSampleRate = f.SampleRate, nAudioAttr = f.AudioAttr,
                nYear = f.Year, nMonth = f.Month, nDay = f.Day, nHour = f.Hour,
                nMinute = f.Minute, nSecond = f.Second, pOutData = outData,
            };
            int status = QzNative.QZ_InputData(coder, ref r);
            outLen = status == Qz.OK ? r.nOutLen : Qz.OUT_REFUSED;
            outData = r.pOutData;
            return status;
        }

        int Input32(QzFrame f, IntPtr data, int length, out int outLen)
        {
            QZ_FrameInfo32 r = new QZ_FrameInfo32
            {
                nMediaType = f.MediaType, nSubType = f.SubType, nEncodeType = f.EncodeType,
                pInData = (uint)data.ToInt32(), nInLen = (uint)length, nFrameSeq = f.FrameSeq,
                nVideoAttr = f.VideoAttr, nFrameRate = f.FrameRate, nWidth = f.Width,
                nHeight = f.Height, nSampleRate = f.SampleRate, nAudioAttr = f.AudioAttr,
                nYear = f.Year, nMonth = f.Month, nDay = f.Day, nHour = f.Hour,
                nMinute = f.Minute, nSecond = f.Second, pOutData = (uint)outData.ToInt32(),
            };
            int status = QzNative.QZ_InputData(coder, ref r);
            outLen = status == Qz.OK ? r.nOutLen : Qz.OUT_REFUSED;
            outData = new IntPtr((int)r.pOutData);
            return status;
        }

        public void Dispose()
        {
            coder.Dispose();
        }
    }

    // ---- qzread.h ----

    public static class Qzr
    {
        public const string Library = "qzread";

        // The header version these declarations follow (QZR_VERSION_NUMBER).
        public const uint VERSION_NUMBER = 10100;

        public const int FORMAT_AUTO = 0;
        public const int FORMAT_NEW = 4;
        public const int FORMAT_SH = 5;
        public const int FORMAT_TOLV = 8;

        public const int NEED_DATA = 0;
        public const int PACKET = 1;
        public const int PROBLEM = 2;
        public const int FINISHED = 3;
        public const int OK = 0;
        public const int ERR_PARAM = -1;
        public const int ERR_STATE = -2;
        public const int ERR_NOMEM = -3;
        public const int ERR_FORMAT = -4;
        public const int ERR_VERSION = -5;

        public const uint KIND_KEY = 1;
        public const uint KIND_PREDICTED = 2;
        public const uint KIND_PICTURE = 3;
        public const uint KIND_AUDIO = 4;
        public const uint KIND_CHUNK = 5;

        public const uint HAS_NUMBER = 0x001;
        public const uint HAS_TIME = 0x002;
        public const uint HAS_CLOCK = 0x004;
        public const uint HAS_SIZE = 0x008;
        public const uint HAS_FRAME_RATE = 0x010;
        public const uint HAS_ENCODING = 0x020;
        public const uint HAS_RATE_CODE = 0x040;
        public const uint HAS_ATTRIBUTE = 0x080;

        public const uint PROBLEM_NOT_A_START = 1;
        public const uint PROBLEM_CHECKSUM = 2;
        public const uint PROBLEM_LENGTH = 3;
        public const uint PROBLEM_UNKNOWN_TYPE = 4;
        public const uint PROBLEM_FIELD = 5;
        public const uint PROBLEM_NUMBER_GAP = 6;
        public const uint PROBLEM_TRUNCATED = 7;
        public const uint PROBLEM_NOT_A_STREAM = 8;
    }

    // QZR_Packet in a 64-bit process: 72 bytes.
    [StructLayout(LayoutKind.Explicit, Size = 72)]
    public struct QZR_Packet64
    {
        [FieldOffset(0)] public ulong offset;
        [FieldOffset(8)] public IntPtr payload;
        [FieldOffset(16)] public uint payloadSize;
        [FieldOffset(20)] public uint size;
        [FieldOffset(24)] public uint kind;
        [FieldOffset(28)] public uint type;
        [FieldOffset(32)] public uint fields;
        [FieldOffset(36)] public uint number;
        [FieldOffset(40)] public uint packedTime;
        [FieldOffset(44)] public uint clock;
        [FieldOffset(48)] public uint width;
        [FieldOffset(52)] public uint height;
        [FieldOffset(56)] public uint frameRate;
        [FieldOffset(60)] public uint encoding;
        [FieldOffset(64)] public uint rateCode;
        [FieldOffset(68)] public uint attribute;
    }

    // QZR_Packet in a 32-bit Windows process: 72 bytes (uint64_t is aligned
    // to 8 there).
    [StructLayout(LayoutKind.Explicit, Size = 72)]
    public struct QZR_Packet32
    {
        [FieldOffset(0)] public ulong offset;
        [FieldOffset(8)] public uint payload;
        [FieldOffset(12)] public uint payloadSize;
        [FieldOffset(16)] public uint size;
        [FieldOffset(20)] public uint kind;
        [FieldOffset(24)] public uint type;
        [FieldOffset(28)] public uint fields;
        [FieldOffset(32)] public uint number;
        [FieldOffset(36)] public uint packedTime;
        [FieldOffset(40)] public uint clock;
        [FieldOffset(44)] public uint width;
        [FieldOffset(48)] public uint height;
        [FieldOffset(52)] public uint frameRate;
        [FieldOffset(56)] public uint encoding;
        [FieldOffset(60)] public uint rateCode;
        [FieldOffset(64)] public uint attribute;
    }

    // QZR_Problem, 136 bytes in both. Sequential, since the message is a
    // marshalled string, which an explicit layout cannot place at offset 20;
    // the test checks the offsets as for the others.
    [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Ansi)]
    public struct QZR_Problem
    {
        public ulong offset;
        public ulong length;
        public uint kind;
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 116)] public string message;
    }

    [StructLayout(LayoutKind.Explicit, Size = 24)]
    public struct QZR_Time
    {
        [FieldOffset(0)] public uint year;
        [FieldOffset(4)] public uint month;
        [FieldOffset(8)] public uint day;
        [FieldOffset(12)] public uint hour;
        [FieldOffset(16)] public uint minute;
        [FieldOffset(20)] public uint second;
    }

    // A reader handle; releasing it calls QZR_Destroy.
    public sealed class QzrReaderHandle : SafeHandleZeroOrMinusOneIsInvalid
    {
        public QzrReaderHandle() : base(true) { }

        protected override bool ReleaseHandle()
        {
            QzrNative.QZR_Destroy(handle);
            return true;
        }
    }

    public static class QzrNative
    {
        [DllImport(Qzr.Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QZR_CreateReader(int format, uint headerVersion,
                                                  out QzrReaderHandle reader);

        [DllImport(Qzr.Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void QZR_Destroy(IntPtr reader);

        // data must stay readable and unchanged until QZR_Next returns
        // QZR_NEED_DATA: pin it (QzReader does).
        [DllImport(Qzr.Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QZR_Feed(QzrReaderHandle reader, IntPtr data, UIntPtr size);

        [DllImport(Qzr.Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QZR_End(QzrReaderHandle reader);

        [DllImport(Qzr.Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QZR_Next(QzrReaderHandle reader, ref QZR_Packet64 packet,
                                          ref QZR_Problem problem);

        [DllImport(Qzr.Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QZR_Next(QzrReaderHandle reader, ref QZR_Packet32 packet,
                                          ref QZR_Problem problem);

        [DllImport(Qzr.Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QZR_GetFormat(QzrReaderHandle reader);

        [DllImport(Qzr.Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern ulong QZR_BytesRead(QzrReaderHandle reader);

        // The names are static C strings: Marshal.PtrToStringAnsi reads them.
        [DllImport(Qzr.Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr QZR_KindName(uint kind);

        [DllImport(Qzr.Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr QZR_FormatName(int format);

        [DllImport(Qzr.Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr QZR_StatusName(int status);

        [DllImport(Qzr.Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern uint QZR_VersionNumber();

        [DllImport(Qzr.Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr QZR_VersionString();

        [DllImport(Qzr.Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern uint QZR_SampleRateHz(uint rateCode);

        [DllImport(Qzr.Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern QZR_Time QZR_UnpackTime(uint packedTime);
    }

    // One packet, its payload copied out of the reader.
    public sealed class QzrPacket
    {
        public ulong Offset;
        public byte[] Payload;
        public uint Size, Kind, Type, Fields, Number, PackedTime, Clock;
        public uint Width, Height, FrameRate, Encoding, RateCode, Attribute;
    }

    // Reads a packet stream piece by piece: Feed a piece, then Next until it
    // returns Qzr.NEED_DATA; after the last piece End, then Next until
    // Qzr.FINISHED. The piece stays pinned until Next has used it up.
    public sealed class QzReader : IDisposable
    {
        readonly QzrReaderHandle reader;
        GCHandle piece;

        public QzReader(int format)
        {
            QzrReaderHandle h;
            int status = QzrNative.QZR_CreateReader(format, Qzr.VERSION_NUMBER, out h);
            if (status != Qzr.OK)
            {
                h.Dispose();
                if (status == Qzr.ERR_NOMEM)
                    throw new OutOfMemoryException("qzread: no memory for a reader");
                throw new ArgumentException("qzread: " + Name(QzrNative.QZR_StatusName(status)));
            }
            reader = h;
        }

        public int Format { get { return QzrNative.QZR_GetFormat(reader); } }

        // Lends the reader count bytes of data. Returns Qzr.OK or an error.
        public int Feed(byte[] data, int count)
        {
            if (data == null || count < 0 || count > data.Length)
                throw new ArgumentOutOfRangeException("count");
            // The last piece stays pinned when the reader refuses this one
            // (it is not used up yet).
            GCHandle next = GCHandle.Alloc(data, GCHandleType.Pinned);
            int status = QzrNative.QZR_Feed(reader, next.AddrOfPinnedObject(), (UIntPtr)(uint)count);
            if (status != Qzr.OK)
            {
                next.Free();
                return status;
            }
            Unpin();
            piece = next;
            return status;
        }

        public int End()
        {
            return QzrNative.QZR_End(reader);
        }

        // The next event: Qzr.PACKET (packet set), Qzr.PROBLEM (problem set),
        // Qzr.NEED_DATA, Qzr.FINISHED or an error.
        public int Next(out QzrPacket packet, out QZR_Problem problem)
        {
            packet = null;
            problem = new QZR_Problem();
            int status;
            if (IntPtr.Size == 8)
            {
                QZR_Packet64 p = new QZR_Packet64();
                status = QzrNative.QZR_Next(reader, ref p, ref problem);
                if (status == Qzr.PACKET)
                    packet = Copy(p.offset, p.payload, p.payloadSize, p.size, p.kind, p.type,
                                  p.fields, p.number, p.packedTime, p.clock, p.width, p.height,
                                  p.frameRate, p.encoding, p.rateCode, p.attribute);
            }
            else
            {
                QZR_Packet32 p = new QZR_Packet32();
                status = QzrNative.QZR_Next(reader, ref p, ref problem);
                if (status == Qzr.PACKET)
                    packet = Copy(p.offset, new IntPtr((int)p.payload), p.payloadSize, p.size,
                                  p.kind, p.type, p.fields, p.number, p.packedTime, p.clock,
                                  p.width, p.height, p.frameRate, p.encoding, p.rateCode,
                                  p.attribute);
            }
            if (status == Qzr.NEED_DATA || status == Qzr.FINISHED)
                Unpin();
            return status;
        }

        static QzrPacket Copy(ulong offset, IntPtr payload, uint payloadSize, uint size, uint kind,
                              uint type, uint fields, uint number, uint packedTime, uint clock,
                              uint width, uint height, uint frameRate, uint encoding,
                              uint rateCode, uint attribute)
        {
            QzrPacket k = new QzrPacket
            {
                Offset = offset, Payload = new byte[payloadSize], Size = size, Kind = kind,
                Type = type, Fields = fields, Number = number, PackedTime = packedTime,
                Clock = clock, Width = width, Height = height, FrameRate = frameRate,
                Encoding = encoding, RateCode = rateCode, Attribute = attribute,
            };
            if (payloadSize > 0)
                Marshal.Copy(payload, k.Payload, 0, (int)payloadSize);
            return k;
        }

        public static string Name(IntPtr text)
        {
            return Marshal.PtrToStringAnsi(text);
        }

        void Unpin()
        {
            if (piece.IsAllocated)
                piece.Free();
        }

        public void Dispose()
        {
            reader.Dispose();
            Unpin();
            GC.SuppressFinalize(this);
        }

        // A reader dropped undisposed still lets its last piece go; the
        // handle's own finalizer, which runs later, releases the reader.
        ~QzReader()
        {
            Unpin();
        }
    }
}
