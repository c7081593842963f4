// SPDX-License-Identifier: MIT
//
// Text of network messaging nodes: MAC, IP, InfiniBand, iSCSI, VLAN, DNS,
// URI, Bluetooth and Wi-Fi.
#include "devicepath/DevicePathTextInternal.h"

namespace {

// Prints network messaging nodes, mostly as a name, an opening bracket and a list of fields read
// at fixed offsets. Longer nodes are built by several appends in a row, so the order of the calls
// is the order of the text, which often differs from the order of the fields in the node. The IP
// and DNS functions share the address helpers, which take an offset into the node, and both IP
// functions share the protocol helper. DisplayOnly shortens the IP nodes to a single address; the
// other functions here ignore it.
const UINT16 IP_PROTOCOL_TCP = 6;
const UINT16 IP_PROTOCOL_UDP = 17;

// The MAC address field is 32 bytes; Ethernet and IEEE 802 (interface types
// 0 and 1) use its first 6.
const UINTN MAC_ADDRESS_FIELD_SIZE = 32;
// Also chosen when the node is too short to hold its interface type, because that byte then reads
// as 0.
const UINTN MAC_ADDRESS_ETHERNET_SIZE = 6;

// The optional gateway and subnet mask end the node: the gateway at 19 and the mask at 23, 4 bytes
// each, make 27.
const UINTN IPV4_NODE_LENGTH_WITH_GATEWAY = 27;
// A prefix length byte at 43 and a 16-byte gateway at 44 make 60.
const UINTN IPV6_NODE_LENGTH_WITH_GATEWAY = 60;

// Protocols other than TCP and UDP print as a hex number, so 1 gives 0x1.
VOID AppendIpProtocol(PATH_TEXT *Text, UINT16 Protocol) {
  if (Protocol == IP_PROTOCOL_TCP) {
    AppendText(Text, u"TCP");
  } else if (Protocol == IP_PROTOCOL_UDP) {
    AppendText(Text, u"UDP");
  } else {
    AppendText(Text, u"0x%x", Protocol);
  }
}

} // namespace

VOID AppendIpv4Address(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                       IN UINTN Offset) {
  AppendText(Text, u"%d.%d.%d.%d", NodeU8(Node, Offset), NodeU8(Node, Offset + 1),
             NodeU8(Node, Offset + 2), NodeU8(Node, Offset + 3));
}

// Each group is two bytes in node order with leading zeros kept: 0x20 0x01 0x0d 0xb8 starts the
// text as 2001:0db8. The colon belongs to the format of every group but the first, so none trails.
VOID AppendIpv6Address(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                       IN UINTN Offset) {
  for (UINTN Group = 0; Group < 8; Group++) {
    AppendText(Text, Group == 0 ? u"%02x%02x" : u":%02x%02x", NodeU8(Node, Offset + 2 * Group),
               NodeU8(Node, Offset + 2 * Group + 1));
  }
}

VOID MacToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
               IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  UINT8 InterfaceType = NodeU8(Node, 36);
  AppendText(Text, u"MAC(");
  // The address field starts at 4 and its 32 bytes end where the interface type begins, at 36.
  // Bytes past the node's end are left out here, not printed as zeros.
  AppendNodeHexBytes(Text, Node, 4,
                     InterfaceType <= 1 ? MAC_ADDRESS_ETHERNET_SIZE : MAC_ADDRESS_FIELD_SIZE);
  AppendText(Text, u",0x%x)", InterfaceType);
}

VOID Ipv4ToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  AppendText(Text, u"IPv4(");
  // The remote address at 8 prints before the local one at 4, and it is the one address the short
  // form keeps.
  AppendIpv4Address(Text, Node, 8);
  if (!DisplayOnly) {
    AppendText(Text, u",");
    AppendIpProtocol(Text, NodeU16(Node, 16));
    AppendText(Text, u",%s,", NodeU8(Node, 18) != 0 ? u"Static" : u"DHCP");
    AppendIpv4Address(Text, Node, 4);
    // The test is for the exact length, so a node of any other size, longer ones included, prints
    // without gateway and mask.
    if (NodeLength(Node) == IPV4_NODE_LENGTH_WITH_GATEWAY) {
      AppendText(Text, u",");
      AppendIpv4Address(Text, Node, 19);
      AppendText(Text, u",");
      AppendIpv4Address(Text, Node, 23);
    }
  }
  AppendText(Text, u")");
}

VOID Ipv6ToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  AppendText(Text, u"IPv6(");
  AppendIpv6Address(Text, Node, 20);
  if (!DisplayOnly) {
    AppendText(Text, u",");
    AppendIpProtocol(Text, NodeU16(Node, 40));
    UINT8 Origin = NodeU8(Node, 42);
    // Any origin from 2 up takes the stateful name. The commas around the name are part of these
    // strings.
    AppendText(Text, Origin == 0   ? u",Static,"
                     : Origin == 1 ? u",StatelessAutoConfigure,"
                                   : u",StatefulAutoConfigure,");
    AppendIpv6Address(Text, Node, 4);
    if (NodeLength(Node) == IPV6_NODE_LENGTH_WITH_GATEWAY) {
      AppendText(Text, u",0x%x,", NodeU8(Node, 43));
      AppendIpv6Address(Text, Node, 44);
    }
  }
  AppendText(Text, u")");
}

VOID InfinibandToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                      IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  // The 16 bytes of the port GID are read as a GUID so that %g can print them; the first 8 bytes
  // therefore go through little-endian fields and do not appear in node order.
  EFI_GUID PortGid = NodeGuid(Node, 8);
  AppendText(Text, u"Infiniband(0x%x,%g,0x%lx,0x%lx,0x%lx)", NodeU32(Node, 4), &PortGid,
             NodeU64(Node, 24), NodeU64(Node, 32), NodeU64(Node, 40));
}

VOID IscsiToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                 IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  // The target name starts at 18 and runs to its own zero or to the padding after the node copy.
  // The closing 0x is the prefix for the hex bytes appended next.
  AppendText(Text, u"iSCSI(%a,0x%x,0x", NodeAscii(Node, 18), NodeU16(Node, 16));
  // The LUN prints byte by byte in node order; reading it as a 64-bit number would reverse the
  // digits pairs.
  AppendNodeHexBytes(Text, Node, 8, 8);
  UINT16 Options = NodeU16(Node, 6);
  AppendText(Text, u",%s,",
             (Options & ISCSI_LOGIN_OPTION_HEADER_DIGEST_CRC32C) != 0 ? u"CRC32C" : u"None");
  AppendText(Text, u"%s,",
             (Options & ISCSI_LOGIN_OPTION_DATA_DIGEST_CRC32C) != 0 ? u"CRC32C" : u"None");
  // The flag for no authentication is tested first and wins over the CHAP flag. CHAP_BI is what
  // remains when neither is set.
  AppendText(Text, u"%s,",
             (Options & ISCSI_LOGIN_OPTION_AUTHMETHOD_NON) != 0 ? u"None"
             : (Options & ISCSI_LOGIN_OPTION_CHAP_UNI) != 0     ? u"CHAP_UNI"
                                                                : u"CHAP_BI");
  AppendText(Text, u"%s)", NodeU16(Node, 4) == 0 ? u"TCP" : u"reserved");
}

VOID VlanToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  AppendText(Text, u"Vlan(%d)", NodeU16(Node, 4));
}

VOID DnsToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
               IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  const UINTN FirstAddress = 5;
  const UINTN AddressSize = 16;
  UINTN Length = NodeLength(Node);
  // The length check keeps the unsigned subtraction from wrapping on a short node. A node of 37
  // bytes gives (37 - 5) / 16 = 2 addresses, at offsets 5 and 21; a partial address at the end is
  // dropped.
  UINTN Count = Length > FirstAddress ? (Length - FirstAddress) / AddressSize : 0;
  BOOLEAN IsIpv6 = NodeU8(Node, 4) != 0;
  AppendText(Text, u"Dns(");
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Index > 0) {
      AppendText(Text, u",");
    }
    UINTN Offset = FirstAddress + Index * AddressSize;
    if (IsIpv6) {
      AppendIpv6Address(Text, Node, Offset);
    } else {
      // An IPv4 address also occupies a 16-byte slot, of which the first 4 bytes are printed.
      AppendIpv4Address(Text, Node, Offset);
    }
  }
  AppendText(Text, u")");
}

VOID UriToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
               IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  // The URI fills the rest of the node without a terminator; the padding
  // after the node copy ends it.
  AppendText(Text, u"Uri(%a)", NodeAscii(Node, 4));
}

VOID BluetoothToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                     IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  AppendText(Text, u"Bluetooth(%02x%02x%02x%02x%02x%02x)", NodeU8(Node, 4), NodeU8(Node, 5),
             NodeU8(Node, 6), NodeU8(Node, 7), NodeU8(Node, 8), NodeU8(Node, 9));
}

VOID WifiToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  // A 32-byte SSID may use all 32 bytes, so it is printed from a terminated
  // copy.
  CHAR8 Ssid[33] = {};
  for (UINTN Index = 0; Index < 32; Index++) {
    // Bytes past the node's end read as zero, so a short node simply ends the name earlier. The
    // last element is never written and stays the terminator.
    Ssid[Index] = (CHAR8)NodeU8(Node, 4 + Index);
  }
  AppendText(Text, u"Wi-Fi(%a)", Ssid);
}

VOID BluetoothLeToText(IN OUT PATH_TEXT *Text, IN const EFI_DEVICE_PATH_PROTOCOL *Node,
                       IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts) {
  AppendText(Text, u"BluetoothLE(%02x%02x%02x%02x%02x%02x,0x%02x)", NodeU8(Node, 4),
             NodeU8(Node, 5), NodeU8(Node, 6), NodeU8(Node, 7), NodeU8(Node, 8), NodeU8(Node, 9),
             NodeU8(Node, 10));
}
