#pragma once

#include "site/DockerError.h"

#include <gtest/gtest.h>

namespace qvrn::test {

// What an import says of a dump whose third line has the client read a file of its own.
inline void expectLocalFileRefused(const DockerError& error) {
    EXPECT_EQ(error.errorCase(), DockerError::Case::importRefused);
    EXPECT_TRUE(error.output().starts_with(
        "The dump asks the database client to read a file of its own (LOAD DATA LOCAL INFILE), which an import "
        "never lets it do: it cannot be imported.\nERROR 4166 (HY000) at line 3: "))
        << error.output();
    EXPECT_EQ(error.what(), error.output()) << "no words of Docker's";
}

}  // namespace qvrn::test
