#include "core/java_check.h"

#include <gtest/gtest.h>

namespace kav::core {
namespace {

TEST(JavaCheck, WindowsCustomJavaPaths) {
  struct Case {
    std::string path;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"C:\\Program Files\\Java\\bin\\javaw.exe", true},
      {"c:\\x\\JAVA.EXE", true},
      {"C:\\java.exe", true},
      {"z:\\jdk\\bin\\JavaW.Exe", true},
      {"C:/x/java.exe", false},
      {"\\\\server\\share\\java.exe", false},
      {"D:\\x\\..\\java.exe", false},
      {"D:\\x\\java", false},
      {"D:\\x\\java.exe\\", false},
      {"C:\\x\tb\\java.exe", false},
      {"C:\\x\xC2\x85\\java.exe", false},  // U+0085 is a control character too
      {"java.exe", false},
      {"1:\\java.exe", false},
      {"C:java.exe", false},
      {"C:\\", false},
      {"C:\\x\\javac.exe", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(check_custom_java_windows(c.path), c.ok);
  }
}

TEST(JavaCheck, PosixCustomJavaPaths) {
  struct Case {
    std::string path;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"/usr/lib/jvm/java-21/bin/java", true},
      {"/java", true},
      {"/opt/j\xC3\xA9/bin/java", true},
      {"java", false},
      {"bin/java", false},
      {"//server/share/java", false},
      {"/usr/../bin/java", false},
      {"/usr/bin/java/", false},
      {"/usr/bin/javaw", false},
      {"/usr/bin/Java", false},
      {"/usr/bin/java.exe", false},
      {"/usr/bin\\java", false},
      {"/usr/b\tin/java", false},
      {"C:\\x\\java.exe", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(check_custom_java_posix(c.path), c.ok);
  }
#ifndef _WIN32
  EXPECT_TRUE(check_custom_java("/usr/bin/java"));
  EXPECT_FALSE(check_custom_java("C:\\x\\java.exe"));
#endif
}

TEST(JavaCheck, JavaArguments) {
  const std::string hundred = "-Q" + std::string(98, 'x');
  std::string sixty_four_args, sixty_five_args;
  for (int i = 0; i < 64; ++i) sixty_four_args += "-Xmx1G ";
  sixty_five_args = sixty_four_args + "-Xmx1G";
  std::string long_text = "-Xmx1G" + std::string(1995, ' ');  // 2001 bytes, one argument
  struct Case {
    std::string text;
    std::optional<std::string> error;  // nothing: allowed
  };
  const std::string not_allowed = "Java-Argument nicht erlaubt: ";
  const std::vector<Case> cases = {
      {"", {}},
      {"  \t\n ", {}},
      {"-Xmx4G", {}},
      {"-Xms512m", {}},
      {"-Xss1024k", {}},
      {"-Xmn1234567", {}},
      {"-Xmx12345678", not_allowed + "-Xmx12345678"},
      {"-Xmx", not_allowed + "-Xmx"},
      {"-Xmx4GB", not_allowed + "-Xmx4GB"},
      {"-Xmx4gg", not_allowed + "-Xmx4gg"},
      {"-Xmx4.5G", not_allowed + "-Xmx4.5G"},
      {"-xmx4G", not_allowed + "-xmx4G"},
      {"-XX:+UseG1GC", {}},
      {"-XX:-UseAdaptiveSizePolicy", {}},
      {"-XX:+Use_G1", not_allowed + "-XX:+Use_G1"},
      {"-XX:+", not_allowed + "-XX:+"},
      {"-XX:+HeapDumpOnOutOfMemoryError", {}},
      {"-XX:MaxGCPauseMillis=50", {}},
      {"-XX:SoftRefLRUPolicyMSPerMB=", {}},
      {"-XX:HeapDumpPath=x", not_allowed + "-XX:HeapDumpPath=x"},
      {"-XX:OnOutOfMemoryError=calc", not_allowed + "-XX:OnOutOfMemoryError=calc"},
      {"-XX:UseG1GC", not_allowed + "-XX:UseG1GC"},
      {"-XX:Foo=a;b", not_allowed + "-XX:Foo=a;b"},
      {"-Dfile.encoding=UTF-8", {}},
      {"-Dsun.stdout.encoding", {}},
      {"-Djava.library.path=x", not_allowed + "-Djava.library.path=x"},
      {"-Duser.home=x", not_allowed + "-Duser.home=x"},
      {"-DFoo.URL=y", not_allowed + "-DFoo.URL=y"},
      {"-D=x", not_allowed + "-D=x"},
      {"-Dkey=a b", not_allowed + "b"},
      {"-Dkey=a\xE3\x80\x80-Xmx2G", {}},  // an ideographic space separates, too
      {"-Dsite=https://example.org/a_b/c-d.e", {}},
      {"-Dsite=https://", {}},
      {"-Dsite=https://example.org:8080/", not_allowed + "-Dsite=https://example.org:8080/"},
      {"-Dsite=https://example.org/?q=1", not_allowed + "-Dsite=https://example.org/?q=1"},
      {"-Dsite=http://example.org", not_allowed + "-Dsite=http://example.org"},
      {"-", not_allowed + "-"},
      {"-jar x.jar", not_allowed + "-jar"},
      {"-Xmx2G -javaagent:evil.jar -Xms1G", not_allowed + "-javaagent:evil.jar"},
      {sixty_four_args, {}},
      {sixty_five_args, "Zu viele Java-Argumente."},
      {long_text, "Zu viele Java-Argumente."},
      {hundred, not_allowed + hundred.substr(0, 60)},
      {"-Q" + std::string(70, 'x') + "\xC3\xA9", not_allowed + "-Q" + std::string(58, 'x')},
      {"-Q" + std::string(57, 'x') + "\xC3\xA9\xC3\xA9\xC3\xA9", not_allowed + "-Q" + std::string(57, 'x') + "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    auto result = check_java_args(c.text);
    if (!c.error) {
      EXPECT_TRUE(result) << result.error();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.error);
    }
  }
  EXPECT_TRUE(check_java_args(std::string(2000 - 6, ' ') + "-Xmx1G"));  // exactly 2000 bytes
}

TEST(JavaCheck, SettingText) {
  EXPECT_TRUE(is_setting_text(""));
  EXPECT_TRUE(is_setting_text("UTF-8,a+b_c.d"));
  for (std::string bad : {"a b", "a=b", "a/b", "a;b", "\xC3\xA9", "a:b"}) EXPECT_FALSE(is_setting_text(bad)) << bad;
}

}  // namespace
}  // namespace kav::core
