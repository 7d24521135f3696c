package kavtest;

import java.io.IOException;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.ArrayList;
import java.util.List;

// A stand-in for the game: it records how it was started, waits until the test says "go", then
// writes its log, crash files or a child process the way the scenario in "scenario.txt" asks.
// Everything goes into the game folder named by --gameDir, which the test makes in its temporary
// folder: started without one (by hand, from a checkout) it writes nothing, rather than into the
// folder it happens to run in.
public final class Game {
  public static void main(String[] args) throws Exception {
    Path dir = gameDir(args);
    Path out = dir.resolve("game-out");
    Files.createDirectories(out);
    List<String> hex = new ArrayList<>();
    for (String arg : args) hex.add(toHex(arg.getBytes(StandardCharsets.UTF_8)));
    Files.write(out.resolve("args.txt"), hex);
    Files.writeString(out.resolve("cwd.txt"), System.getProperty("user.dir"));
    Files.writeString(out.resolve("classpath.txt"), System.getProperty("java.class.path"));
    Files.writeString(out.resolve("java-home.txt"), System.getProperty("java.home"));
    System.out.println("game output " + args.length);

    Path scenarioFile = dir.resolve("scenario.txt");
    String scenario = Files.exists(scenarioFile) ? Files.readString(scenarioFile).trim() : "clean";
    Path go = dir.resolve("go");
    for (int i = 0; i < 3000 && !Files.exists(go); i++) Thread.sleep(20);

    Path logs = dir.resolve("logs");
    Files.createDirectories(logs);
    try (OutputStream log = Files.newOutputStream(logs.resolve("latest.log"), StandardOpenOption.CREATE,
        StandardOpenOption.TRUNCATE_EXISTING, StandardOpenOption.WRITE)) {
      switch (scenario) {
        case "clean" -> clean(log);
        case "crash" -> {
          write(log, "[main/INFO]: loading\n");
          Path reports = dir.resolve("crash-reports");
          Files.createDirectories(reports);
          Files.writeString(reports.resolve("crash-2026-12-14_client.txt"), "---- Minecraft Crash Report ----\n");
          Thread.sleep(300);
          System.exit(1);
        }
        case "hs_err" -> {
          write(log, "[main/INFO]: loading\n[main/INFO]: Stopping!\n");
          Files.writeString(dir.resolve("hs_err_pid" + ProcessHandle.current().pid() + ".log"), "# A fatal error\n");
          Thread.sleep(300);
          Runtime.getRuntime().halt(134);
        }
        case "hang" -> {
          Process child = new ProcessBuilder("sleep", "600").start();
          Files.writeString(out.resolve("child.pid"), Long.toString(child.pid()));
          write(log, "[main/INFO]: running with a child\n");
          Thread.sleep(600_000);
        }
        default -> throw new IllegalArgumentException(scenario);
      }
    }
  }

  private static Path gameDir(String[] args) {
    for (int i = 0; i + 1 < args.length; i++) {
      if (args[i].equals("--gameDir")) return Path.of(args[i + 1]).toAbsolutePath();
    }
    throw new IllegalArgumentException("no --gameDir: the stand-in writes only into the game folder it is given");
  }

  // CRLF, a line whose newline comes later, a burst of more than 4 MiB, then a clean stop.
  private static void clean(OutputStream log) throws Exception {
    write(log, "[main/INFO]: crlf line\r\n");
    write(log, "[main/INFO]: half");
    Thread.sleep(400);
    write(log, " and rest\n   \n");
    StringBuilder burst = new StringBuilder();
    String filler = "x".repeat(90);
    for (int i = 0; i < 46_000; i++) burst.append("burst ").append(String.format("%05d", i)).append(filler).append('\n');
    write(log, burst.toString());
    Thread.sleep(800);
    write(log, "[Render thread/INFO]: Stopping!\n");
    Thread.sleep(300);
  }

  private static void write(OutputStream log, String text) throws IOException {
    log.write(text.getBytes(StandardCharsets.UTF_8));
    log.flush();
  }

  private static String toHex(byte[] bytes) {
    StringBuilder sb = new StringBuilder();
    for (byte b : bytes) sb.append(String.format("%02x", b & 0xff));
    return sb.toString();
  }
}
