#pragma once
// Any address a source sends: --map ADDRESS=R,X,Y[,Z][,D] makes each message
// at ADDRESS one report whose fields are constants ("0", "0.5") or arguments
// of the message ("arg1" is its first). Z is 0 and D is 1 when left out; an
// argument for D may also be T or F (1 and 0). Arguments are read as OscArgs
// says; a message without them all is not reported.
#include "ReportMapper.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

class CAddressMap {
public:
    // Adds one mapping; false, with the reason, for a text that is not one.
    bool Add(std::string_view text, std::string& strError);

    bool Empty() const { return m_mappings.empty(); }
    bool Has(std::string_view address) const { return m_mappings.find(address) != m_mappings.end(); }
    // The reports of every mapping of the address, in the order they were
    // added; false (and none of them) when one cannot read its arguments.
    bool Apply(std::string_view address, const OscArgs& args, CReportMapper& mapper,
               std::vector<TrackerReport>& out) const;

private:
    struct Field {
        int nArg = -1;  // 0-based; -1: the constant
        double dValue = 0;
    };
    struct Mapping {
        Field r, x, y, z, d;
    };

    std::multimap<std::string, Mapping, std::less<>> m_mappings;
};
