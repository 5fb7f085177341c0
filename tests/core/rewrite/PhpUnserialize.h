#pragma once

// PHP's own unserialize() as the judge of rewritten values: the reader WordPress uses.

#include "platform/Crypto.h"
#include "platform/Process.h"
#include "support/TestFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace qvrn::test {

// The classes real WordPress data holds beside PHP's own: an enum, an object that writes
// its payload with serialize(), and one with a payload of its own form that refuses any
// other.
inline constexpr std::string_view kPhpReader = R"php(<?php
enum Suit: string { case H = 'H'; case S = 'S'; }
class Legacy implements Serializable {
    public $data;
    public function serialize() { return serialize($this->data); }
    public function unserialize($payload) {
        $this->data = unserialize($payload);
        if ($this->data === false && $payload !== 'b:0;') throw new Exception('unreadable payload');
    }
    public function __serialize(): array { return ['data' => $this->data]; }
    public function __unserialize(array $values): void { $this->data = $values['data']; }
}
class Raw implements Serializable {
    public $text;
    public function serialize() { return 'raw:' . $this->text; }
    public function unserialize($payload) {
        if (substr($payload, 0, 4) !== 'raw:') throw new Exception('unreadable payload');
        $this->text = substr($payload, 4);
    }
    public function __serialize(): array { return ['text' => $this->text]; }
    public function __unserialize(array $values): void { $this->text = $values['text']; }
}
set_error_handler(function ($severity, $message) {
    if ($severity & (E_DEPRECATED | E_USER_DEPRECATED)) return true;
    throw new ErrorException($message, 0, $severity);
});
foreach (file($argv[1], FILE_IGNORE_NEW_LINES) as $line) {
    $text = base64_decode($line);
    try {
        $value = unserialize($text);
        echo ($value === false && $text !== 'b:0;') ? "invalid\n" : "ok " . base64_encode(serialize($value)) . "\n";
    } catch (Throwable $error) {
        echo "invalid\n";
    }
}
)php";

// For each value: nothing when PHP cannot unserialize it, else what PHP serializes the
// result back to (its own reading of the data).
inline std::vector<std::optional<std::string>> phpUnserialize(const std::vector<std::string>& values) {
    TestFolder folder("php-reader");
    std::string lines;
    for (const std::string& value : values) lines += base64Encode(value) + "\n";
    folder.write("reader.php", kPhpReader);
    folder.write("values.txt", lines);
    ProcessSpec spec;
    spec.executable = "/usr/bin/php";
    spec.arguments = {"-n", "-d", "error_reporting=E_ALL", (folder / "reader.php").string(),
                      (folder / "values.txt").string()};
    const ProcessResult result = runProcess(spec);
    EXPECT_EQ(result.exitCode, 0) << result.stderrBytes;
    std::vector<std::optional<std::string>> answers;
    std::size_t start = 0;
    while (start < result.stdoutBytes.size()) {
        const std::size_t end = result.stdoutBytes.find('\n', start);
        const std::string line = result.stdoutBytes.substr(start, end - start);
        start = end == std::string::npos ? result.stdoutBytes.size() : end + 1;
        if (line.starts_with("ok ")) {
            answers.push_back(base64Decode(line.substr(3)));
        } else {
            answers.push_back(std::nullopt);
        }
    }
    EXPECT_EQ(answers.size(), values.size()) << result.stdoutBytes << result.stderrBytes;
    answers.resize(values.size());
    return answers;
}

}  // namespace qvrn::test
