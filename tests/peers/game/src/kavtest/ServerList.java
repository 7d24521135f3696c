package kavtest;

import java.io.BufferedInputStream;
import java.io.DataInputStream;
import java.io.FileInputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

// Reads servers.dat the way the game does: an uncompressed named binary tag file read through
// DataInputStream, so every text goes through readUTF (Java's modified UTF-8), which refuses the
// whole file over one malformed text. Prints one line per server: the UTF-8 bytes of its name and
// of its ip, in hex, separated by a space.
public final class ServerList {
  public static void main(String[] args) throws IOException {
    try (DataInputStream in = new DataInputStream(new BufferedInputStream(new FileInputStream(args[0])))) {
      if (in.readByte() != 10) throw new IOException("the root is no compound");
      in.readUTF();
      Map<String, Object> root = compound(in);
      Object servers = root.get("servers");
      if (!(servers instanceof List<?> list)) return;
      for (Object element : list) {
        if (!(element instanceof Map<?, ?> server)) continue;
        System.out.println(hex(server.get("name")) + " " + hex(server.get("ip")));
      }
    }
  }

  private static Map<String, Object> compound(DataInputStream in) throws IOException {
    Map<String, Object> entries = new LinkedHashMap<>();
    for (byte id = in.readByte(); id != 0; id = in.readByte()) {
      String name = in.readUTF();
      Object value = payload(in, id);
      entries.putIfAbsent(name, value);
    }
    return entries;
  }

  private static Object payload(DataInputStream in, byte id) throws IOException {
    switch (id) {
      case 1: return in.readByte();
      case 2: return in.readShort();
      case 3: return in.readInt();
      case 4: return in.readLong();
      case 5: return in.readFloat();
      case 6: return in.readDouble();
      case 7: {
        byte[] bytes = new byte[in.readInt()];
        in.readFully(bytes);
        return bytes;
      }
      case 8: return in.readUTF();
      case 9: {
        byte element = in.readByte();
        int count = in.readInt();
        List<Object> items = new ArrayList<>();
        for (int i = 0; i < count; i++) items.add(payload(in, element));
        return items;
      }
      case 10: return compound(in);
      case 11: {
        int[] values = new int[in.readInt()];
        for (int i = 0; i < values.length; i++) values[i] = in.readInt();
        return values;
      }
      case 12: {
        long[] values = new long[in.readInt()];
        for (int i = 0; i < values.length; i++) values[i] = in.readLong();
        return values;
      }
      default: throw new IOException("unknown tag " + id);
    }
  }

  private static String hex(Object text) {
    if (!(text instanceof String s)) return "-";
    StringBuilder out = new StringBuilder();
    for (byte b : s.getBytes(StandardCharsets.UTF_8)) out.append(String.format("%02x", b));
    return out.toString();
  }
}
