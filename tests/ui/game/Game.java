// A stand-in for the game in the browser tests: started with an instance folder on its command
// line, it writes its log to logs/latest.log in that folder the way the game does, line by line,
// then either ends cleanly ("quit") or crashes with a crash report ("crash"). Its lines begin once
// the file named by the third argument exists: the test makes it when the launcher shows the game
// as running, so that they come in while the launcher watches, however slow the machine is.
import java.io.FileWriter;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;

public class Game {
  public static void main(String[] args) throws Exception {
    Path instance = Path.of(args[0]);
    boolean crash = args.length > 1 && args[1].equals("crash");
    Path go = Path.of(args[2]);
    int lines = 5;
    Path logs = instance.resolve("logs");
    Files.createDirectories(logs);
    try (FileWriter log = new FileWriter(logs.resolve("latest.log").toFile())) {
      // The launcher finds the game first; then the lines come in while it watches.
      for (long waited = 0; !Files.exists(go); waited += 50) {
        if (waited > 600_000) throw new IllegalStateException("nobody said go");
        Thread.sleep(50);
      }
      write(log, "[12:00:00] [main/INFO]: Loading Minecraft <b>1.21.11</b> with Fabric");
      write(log, "[12:00:01] [Render thread/WARN]: Shader pack is old");
      for (int i = 0; i < lines; i++) write(log, "[12:00:02] [Render thread/INFO]: Line " + i);
      write(log, "[12:00:03] [Render thread/INFO]: java.lang.IllegalStateException in a class name only");
      Thread.sleep(1500);
      if (!crash) {
        write(log, "[12:00:04] [Render thread/INFO]: Stopping!");
        Thread.sleep(1500);
        return;
      }
      write(log, "[12:00:04] [Render thread/ERROR]: Game crashed <script>window.__pwned=1</script>");
      Path reports = instance.resolve("crash-reports");
      Files.createDirectories(reports);
      Files.writeString(reports.resolve("crash-2026-06-01_12.00.04-client.txt"), "---- Minecraft Crash Report ----\n");
      Thread.sleep(1500);
    }
    System.exit(-1);
  }

  static void write(FileWriter log, String line) throws IOException, InterruptedException {
    log.write(line + "\n");
    log.flush();
    Thread.sleep(150);
  }
}
